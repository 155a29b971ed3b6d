#include "cli/run.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "base/messages.h"
#include "base/path.h"
#include "cli/staging.h"
#include "support/temp_dir.h"

namespace quorvel {
namespace {

using testing::readFile;
using testing::TempDir;
using testing::writeFile;

std::vector<std::string> listing(const std::string& dir) {
  std::vector<std::string> names = readFolder(dir).value();
  std::sort(names.begin(), names.end());
  return names;
}

// Operations that leave a small file or folder at the target, as the real
// ones do, and remember where the staging folder was.
struct FakeOperations {
  std::string target;
  Error failWith;
  std::function<void()> beforeReturn;
  std::optional<NameEncoding> nameEncoding;
  // What unpack makes in its target: (name, true for a file), each made
  // with its parents and told to `top`.
  std::vector<std::pair<std::string, bool>> unpackMakes = {{"inner", true}};
  std::optional<int> entriesFd;
  std::vector<std::string> inspected;  // "list ARCHIVE" or "test ARCHIVE", in turn
  zip::Cipher cipher = zip::Cipher::none;
  std::string password;  // the bytes pack was to key with
  const Secret* given = nullptr;

  Operations operations() {
    return {
        [this](const CancelToken&, const std::string& t, FileIdentity,
               const std::vector<std::string>&, const zip::Encrypting& encrypting) {
          target = t;
          cipher = encrypting.cipher;
          password.assign(encrypting.password.begin(), encrypting.password.end());
          writeFile(t, "archive");
          if (beforeReturn) beforeReturn();
          return failWith;
        },
        [this](const CancelToken&, const std::string&, const std::string& t,
               std::optional<NameEncoding> encoding, std::optional<int> entries, TopItems& top) {
          target = t;
          nameEncoding = encoding;
          entriesFd = entries;
          mkdir(t.c_str(), 0700);
          for (const auto& [name, file] : unpackMakes) {
            const std::string path = t + "/" + name;
            EXPECT_FALSE(makeFolders(file ? path.substr(0, path.rfind('/')) : path, 0700));
            if (file) writeFile(path, "x");
            top.add(name, file);
          }
          if (beforeReturn) beforeReturn();
          return failWith;
        },
        [this](const CancelToken&, const std::string& archive,
               std::optional<NameEncoding> encoding) {
          inspected.push_back("list " + archive);
          nameEncoding = encoding;
          return failWith;
        },
        [this](const CancelToken&, const std::string& archive, std::optional<NameEncoding> encoding,
               std::optional<int> entries) {
          inspected.push_back("test " + archive);
          nameEncoding = encoding;
          entriesFd = entries;
          return failWith;
        },
        given,
    };
  }
};

TEST(Run, TooFewArgumentsCreateNothing) {
  TempDir save;
  CancelToken token;
  FakeOperations fake;
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"pack", save.path()}}) {
    RunResult r = run(token, args, fake.operations());
    EXPECT_EQ(r.err.text(), "작업과 저장 폴더, 원본을 선택하세요");
  }
  EXPECT_TRUE(listing(save.path()).empty());
}

TEST(Run, ArgumentErrorsAfterStagingLeaveNothingBehind) {
  TempDir save;
  CancelToken token;
  FakeOperations fake;
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"Pack", save.path(), "a"}, "알 수 없는 작업입니다"},
      {{"zip", save.path(), "a"}, "알 수 없는 작업입니다"},
      {{"unpack", save.path(), "a.zip", "b.zip"}, "ZIP 파일 하나를 선택하세요"},
  };
  for (const auto& c : cases) {
    RunResult r = run(token, c.args, fake.operations());
    EXPECT_EQ(r.err.text(), c.message);
    EXPECT_TRUE(listing(save.path()).empty());
  }
  EXPECT_TRUE(fake.target.empty()) << "no operation may run";
}

// list and test take the archive alone and make nothing; a wrong count is
// told as for unpack, and pack and unpack keep their own checks.
TEST(Run, ListAndTestTakeOneArchiveAndNoSaveFolder) {
  TempDir save;
  CancelToken token;
  FakeOperations fake;
  const struct {
    std::vector<std::string> args;
    const char* message;  // nullptr: the operation runs
  } cases[] = {
      {{"list"}, "ZIP 파일 하나를 선택하세요"},
      {{"test"}, "ZIP 파일 하나를 선택하세요"},
      {{"list", "a.zip", "b.zip"}, "ZIP 파일 하나를 선택하세요"},
      {{"test", save.path(), "a.zip"}, "ZIP 파일 하나를 선택하세요"},
      {{"List", save.path(), "a.zip"}, "알 수 없는 작업입니다"},
      {{"unpack", "a.zip"}, "작업과 저장 폴더, 원본을 선택하세요"},
      {{"list", "in/a.zip"}, nullptr},
      {{"test", "in/b.zip"}, nullptr},
  };
  for (const auto& c : cases) {
    RunResult r = run(token, c.args, fake.operations());
    if (c.message) {
      EXPECT_EQ(r.err.text(), c.message) << c.args[0];
      continue;
    }
    ASSERT_FALSE(r.err) << r.err.text();
    EXPECT_EQ(r.path, c.args[1]);
    EXPECT_EQ(r.printPath, c.args[0] == "test") << "list's output is the listing";
  }
  EXPECT_EQ(fake.inspected, (std::vector<std::string>{"list in/a.zip", "test in/b.zip"}));
  EXPECT_TRUE(listing(save.path()).empty());
  EXPECT_TRUE(fake.target.empty()) << "nothing staged";
  fake.failWith = Error::message("zip: not a valid zip file");
  for (const char* op : {"list", "test"}) {
    EXPECT_EQ(run(token, {op, "x.zip"}, fake.operations()).err.text(), "zip: not a valid zip file");
  }
}

// QUORVEL_ENTRIES_FD reaches unpack and test as a descriptor number; any
// other value is refused before anything is made.
TEST(Run, ChosenEntriesDescriptorComesFromTheEnvironment) {
  const struct {
    const char* value;  // nullptr: unset
    std::optional<int> passed;
    const char* message;
  } cases[] = {
      {nullptr, std::nullopt, nullptr},
      {"7", 7, nullptr},
      {"2", std::nullopt, "고른 항목 목록을 읽을 수 없습니다 (QUORVEL_ENTRIES_FD=2)"},
      {"x", std::nullopt, "고른 항목 목록을 읽을 수 없습니다 (QUORVEL_ENTRIES_FD=x)"},
  };
  for (const auto& c : cases) {
    if (c.value) {
      setenv("QUORVEL_ENTRIES_FD", c.value, 1);
    } else {
      unsetenv("QUORVEL_ENTRIES_FD");
    }
    for (const char* op : {"unpack", "test"}) {
      TempDir save;
      CancelToken token;
      FakeOperations fake;
      const std::vector<std::string> args = op == std::string("unpack")
                                                ? std::vector<std::string>{op, save.path(), "a.zip"}
                                                : std::vector<std::string>{op, "a.zip"};
      RunResult r = run(token, args, fake.operations());
      if (c.message) {
        EXPECT_EQ(r.err.text(), c.message) << op;
        EXPECT_TRUE(fake.target.empty() && fake.inspected.empty()) << op;
        EXPECT_TRUE(listing(save.path()).empty()) << op;
      } else {
        EXPECT_FALSE(r.err) << r.err.text();
        EXPECT_EQ(fake.entriesFd, c.passed) << op;
      }
    }
  }
  unsetenv("QUORVEL_ENTRIES_FD");
}

// QUORVEL_NAME_ENCODING reaches unpack; a value naming no encoding is
// refused before the save folder is touched.
TEST(Run, NameEncodingComesFromTheEnvironment) {
  const char* old = std::getenv("QUORVEL_NAME_ENCODING");
  const std::string saved = old ? old : "";
  const struct {
    const char* value;  // nullptr: unset
    std::optional<NameEncoding> passed;
    const char* message;  // nullptr: the run succeeds
  } cases[] = {
      {nullptr, std::nullopt, nullptr},
      {"", std::nullopt, nullptr},
      {"cp932", NameEncoding::cp932, nullptr},
      {"utf-8", NameEncoding::utf8, nullptr},
      {"cp437", NameEncoding::cp437, nullptr},
      {"cp850", NameEncoding::cp850, nullptr},
      {"CP949", std::nullopt, "알 수 없는 파일명 인코딩입니다 (\"CP949\")"},
      {"cp1252", std::nullopt, "알 수 없는 파일명 인코딩입니다 (\"cp1252\")"},
  };
  for (const auto& c : cases) {
    TempDir save;
    CancelToken token;
    FakeOperations fake;
    if (c.value) {
      setenv("QUORVEL_NAME_ENCODING", c.value, 1);
    } else {
      unsetenv("QUORVEL_NAME_ENCODING");
    }
    RunResult r = run(token, {"unpack", save.path(), "a.zip"}, fake.operations());
    if (c.message) {
      EXPECT_EQ(r.err.text(), c.message);
      EXPECT_TRUE(listing(save.path()).empty());
      EXPECT_TRUE(fake.target.empty()) << "no operation may run";
    } else {
      EXPECT_FALSE(r.err) << r.err.text();
      EXPECT_EQ(fake.nameEncoding, c.passed) << (c.value ? c.value : "unset");
    }
    // Pack reads no stored names: the variable is not its business.
    r = run(token, {"pack", save.path(), "x"}, fake.operations());
    EXPECT_FALSE(r.err) << r.err.text();
  }
  if (old) {
    setenv("QUORVEL_NAME_ENCODING", saved.c_str(), 1);
  } else {
    unsetenv("QUORVEL_NAME_ENCODING");
  }
}

// Sets an environment variable for one scope, or unsets it (nullptr), and
// puts back what was there.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : name_(name) {
    const char* old = std::getenv(name);
    if (old) saved_ = old;
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedVariable() {
    if (saved_) {
      setenv(name_, saved_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> saved_;
};

// QUORVEL_ENCRYPTION, the password and QUORVEL_PASSWORD_ENCODING reach pack
// together or not at all; every wrong combination is refused before the save
// folder is touched.
TEST(Run, PackEncryptionComesFromTheEnvironmentAndThePassword) {
  const std::string korean = "\xed\x95\x9c\xea\xb8\x80";  // 한글, composed
  const std::string decomposed =
      "\xe1\x84\x92\xe1\x85\xa1\xe1\x86\xab\xe1\x84\x80\xe1\x85\xb3\xe1\x86\xaf";
  const std::string cp949 = "\xc7\xd1\xb1\xdb";
  const struct {
    const char* cipher;    // QUORVEL_ENCRYPTION; nullptr: unset
    const char* encoding;  // QUORVEL_PASSWORD_ENCODING; nullptr: unset
    std::optional<std::string> password;
    zip::Cipher passed;
    std::string keyed;    // the bytes pack gets
    const char* message;  // nullptr: the run succeeds
  } cases[] = {
      {nullptr, nullptr, std::nullopt, zip::Cipher::none, "", nullptr},
      {"", "", std::nullopt, zip::Cipher::none, "", nullptr},
      {nullptr, nullptr, "", zip::Cipher::none, "", nullptr},
      {"zipcrypto", nullptr, "pw", zip::Cipher::zipCrypto, "pw", nullptr},
      {"aes256", nullptr, "pw", zip::Cipher::aes256, "pw", nullptr},
      {"aes256", nullptr, korean, zip::Cipher::aes256, korean, nullptr},
      {"aes256", "cp949", korean, zip::Cipher::aes256, cp949, nullptr},
      {"zipcrypto", "cp949", decomposed, zip::Cipher::zipCrypto, cp949, nullptr},
      {"aes256", "utf-8", korean, zip::Cipher::aes256, korean, nullptr},
      {"aes256", "cp437", "abc", zip::Cipher::aes256, "abc", nullptr},
      {"AES256", nullptr, "pw", {}, "", "알 수 없는 암호화 방식입니다 (\"AES256\")"},
      {"aes128", nullptr, "pw", {}, "", "알 수 없는 암호화 방식입니다 (\"aes128\")"},
      {nullptr, nullptr, "pw", {}, "", "암호를 쓰려면 암호화 방식을 선택하세요"},
      {"zipcrypto", nullptr, std::nullopt, {}, "", "암호화하려면 암호를 입력하세요"},
      {"aes256", nullptr, "", {}, "", "암호화하려면 암호를 입력하세요"},
      {"aes256", "euc-kr", "pw", {}, "", "알 수 없는 암호 인코딩입니다 (\"euc-kr\")"},
      {"aes256", "cp437", korean, {}, "", "선택한 인코딩으로 쓸 수 없는 암호입니다 (cp437)"},
      {"aes256", "cp949", "\xff", {}, "", "선택한 인코딩으로 쓸 수 없는 암호입니다 (cp949)"},
      {"aes256", "utf-8", "a\xc0", {}, "", "선택한 인코딩으로 쓸 수 없는 암호입니다 (utf-8)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.cipher ? c.cipher : "unset") + " / " +
                 (c.encoding ? c.encoding : "unset"));
    ScopedVariable cipher("QUORVEL_ENCRYPTION", c.cipher);
    ScopedVariable encoding("QUORVEL_PASSWORD_ENCODING", c.encoding);
    TempDir save;
    CancelToken token;
    FakeOperations fake;
    std::optional<Secret> given;
    if (c.password) given.emplace(*c.password);
    fake.given = given ? &*given : nullptr;
    RunResult r = run(token, {"pack", save.path(), "x"}, fake.operations());
    if (c.message) {
      EXPECT_EQ(r.err.text(), c.message);
      EXPECT_TRUE(listing(save.path()).empty());
      EXPECT_TRUE(fake.target.empty()) << "no operation may run";
    } else {
      EXPECT_FALSE(r.err) << r.err.text();
      EXPECT_EQ(fake.cipher, c.passed);
      EXPECT_EQ(fake.password, c.keyed);
    }
    // The variables are pack's: unpack goes on whatever they say.
    r = run(token, {"unpack", save.path(), "a.zip"}, fake.operations());
    EXPECT_FALSE(r.err) << r.err.text();
  }
}

TEST(Run, PublishesUnderTheFirstFreeNameAndRemovesTheStagingFolder) {
  TempDir save;
  writeFile(save / "Report.zip", "mine");
  ASSERT_EQ(mkdir((save / "Report (2).zip").c_str(), 0700), 0);
  ASSERT_EQ(symlink("nowhere", (save / "Report (3).zip").c_str()), 0);
  CancelToken token;
  FakeOperations fake;
  RunResult r = run(token, {"pack", save.path(), "/somewhere/Report"}, fake.operations());
  ASSERT_FALSE(r.err) << r.err.text();
  EXPECT_EQ(r.path, save / "Report (4).zip");
  EXPECT_EQ(readFile(r.path), "archive");
  EXPECT_EQ(readFile(save / "Report.zip"), "mine");
  EXPECT_EQ(listing(save.path()), (std::vector<std::string>{"Report (2).zip", "Report (3).zip",
                                                            "Report (4).zip", "Report.zip"}));
  // The target lay in a hidden ".quorvel-<digits>" folder of the save folder.
  std::string staging = baseName(fake.target.substr(0, fake.target.rfind('/')));
  EXPECT_EQ(staging.rfind(".quorvel-", 0), 0u);
  EXPECT_TRUE(std::all_of(staging.begin() + 9, staging.end(), ::isdigit));
  EXPECT_EQ(baseName(fake.target), "result");
}

TEST(Run, UnpackPublishesAFolderNamedAfterTheArchive) {
  TempDir save;
  CancelToken token;
  FakeOperations fake;
  RunResult r = run(token, {"unpack", save.path(), "in/Data.final.zip"}, fake.operations());
  ASSERT_FALSE(r.err) << r.err.text();
  EXPECT_EQ(r.path, save / "Data.final");
  EXPECT_EQ(readFile(r.path + "/inner"), "x");
  r = run(token, {"unpack", save.path(), "in/Data.final.zip"}, fake.operations());
  EXPECT_EQ(r.path, save / "Data.final (2)");
  EXPECT_EQ(listing(save.path()), (std::vector<std::string>{"Data.final", "Data.final (2)"}));
}

// Sets QUORVEL_NEW_FOLDER (nullptr: unset) for the life of the object.
class NewFolderSetting {
 public:
  explicit NewFolderSetting(const char* value) {
    if (const char* old = std::getenv("QUORVEL_NEW_FOLDER")) old_ = old;
    set(value);
  }
  ~NewFolderSetting() { set(old_ ? old_->c_str() : nullptr); }

 private:
  static void set(const char* value) {
    if (value) {
      setenv("QUORVEL_NEW_FOLDER", value, 1);
    } else {
      unsetenv("QUORVEL_NEW_FOLDER");
    }
  }
  std::optional<std::string> old_;
};

TEST(Run, IfNeededPublishesTheOneTopItemItself) {
  using Makes = std::vector<std::pair<std::string, bool>>;
  const struct {
    const char* setting;
    Makes makes;
    std::vector<std::string> published;  // what two runs publish, in order
    const char* file;                    // a file made, as found after the first run
  } cases[] = {
      {"if-needed", {{"사진", false}, {"사진/a.jpg", true}}, {"사진", "사진 (2)"}, "사진/a.jpg"},
      {"if-needed",
       {{"사진/a.jpg", true}, {"사진/b/c.jpg", true}},
       {"사진", "사진 (2)"},
       "사진/b/c.jpg"},
      {"if-needed", {{"photos.2024", false}}, {"photos.2024", "photos.2024 (2)"}, nullptr},
      {"if-needed", {{"report.pdf", true}}, {"report.pdf", "report (2).pdf"}, "report.pdf"},
      {"if-needed", {{"a.tar.gz", true}}, {"a.tar.gz", "a.tar (2).gz"}, "a.tar.gz"},
      {"if-needed", {{".profile", true}}, {".profile", ".profile (2)"}, ".profile"},
      {"if-needed", {{"README", true}}, {"README", "README (2)"}, "README"},
      // Several items, or none: the archive's folder, as always.
      {"if-needed", {{"a.txt", true}, {"b.txt", true}}, {"Data", "Data (2)"}, "Data/b.txt"},
      {"if-needed",
       {{"사진/a.jpg", true}, {"사진.txt", true}},
       {"Data", "Data (2)"},
       "Data/사진/a.jpg"},
      {"if-needed", {}, {"Data", "Data (2)"}, nullptr},
      // The default, by name or unset or empty.
      {"always", {{"report.pdf", true}}, {"Data", "Data (2)"}, "Data/report.pdf"},
      {"", {{"사진", false}}, {"Data", "Data (2)"}, nullptr},
      {nullptr, {{"사진/a.jpg", true}}, {"Data", "Data (2)"}, "Data/사진/a.jpg"},
  };
  for (const auto& c : cases) {
    NewFolderSetting setting(c.setting);
    TempDir save;
    CancelToken token;
    FakeOperations fake;
    fake.unpackMakes = c.makes;
    const std::string what =
        std::string(c.setting ? c.setting : "unset") + ": " + c.published.front();
    std::vector<std::string> published;
    for (int i = 0; i < 2; ++i) {
      RunResult r = run(token, {"unpack", save.path(), "in/Data.zip"}, fake.operations());
      ASSERT_FALSE(r.err) << r.err.text();
      published.push_back(baseName(r.path));
      EXPECT_EQ(r.path, save / published.back());
      if (i == 0 && c.file) {
        EXPECT_EQ(readFile(save / c.file), "x") << what;
      }
    }
    EXPECT_EQ(published, c.published) << what;
    // Nothing else, and no staging folder left.
    std::vector<std::string> expected = c.published;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listing(save.path()), expected) << what;
  }
}

// Checked before anything is made, like the names' encoding, and only for
// unpack.
TEST(Run, AnUnknownNewFolderSettingStopsUnpackBeforeAnythingIsMade) {
  for (const char* value : {"never", "If-Needed", "if-needed ", "ifneeded"}) {
    NewFolderSetting setting(value);
    TempDir save;
    CancelToken token;
    FakeOperations fake;
    RunResult r = run(token, {"unpack", save.path(), "a.zip"}, fake.operations());
    EXPECT_EQ(r.err.text(), std::string("알 수 없는 새 폴더 설정입니다 (\"") + value + "\")");
    EXPECT_EQ(r.err.sentence(), messages::kUnknownNewFolder.text);
    EXPECT_TRUE(listing(save.path()).empty());
    EXPECT_TRUE(fake.target.empty()) << "no operation may run";
    r = run(token, {"pack", save.path(), "x"}, fake.operations());
    EXPECT_FALSE(r.err) << r.err.text();
  }
}

TEST(Run, AFailedOperationPublishesNothingAndLeavesNoStagingFolder) {
  TempDir save;
  CancelToken token;
  FakeOperations fake;
  fake.failWith = Error::message("zip: checksum error");
  for (const char* op : {"pack", "unpack"}) {
    RunResult r = run(token, {op, save.path(), "x.zip"}, fake.operations());
    EXPECT_EQ(r.err.text(), "zip: checksum error");
    EXPECT_TRUE(listing(save.path()).empty()) << op;
  }
}

TEST(Run, CancellationBeforePublishingPublishesNothing) {
  TempDir save;
  CancelToken token;
  FakeOperations fake;
  fake.beforeReturn = [&token] { token.cancel(); };
  RunResult r = run(token, {"pack", save.path(), "x"}, fake.operations());
  EXPECT_EQ(r.err.text(), "context canceled");
  EXPECT_TRUE(r.path.empty());
  EXPECT_TRUE(listing(save.path()).empty());
}

TEST(Run, PrintsTheCleanedJoinOfARelativeOrSlashEndedSaveFolder) {
  TempDir dir;
  ASSERT_EQ(mkdir((dir / "out").c_str(), 0700), 0);
  char* cwd = getcwd(nullptr, 0);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  CancelToken token;
  FakeOperations fake;
  RunResult slash = run(token, {"pack", "out/", "Report"}, fake.operations());
  RunResult dotted = run(token, {"pack", "./out//", "Report"}, fake.operations());
  EXPECT_EQ(chdir(cwd), 0);
  free(cwd);
  EXPECT_EQ(slash.path, "out/Report.zip");
  EXPECT_EQ(dotted.path, "out/Report (2).zip");
}

TEST(Run, AnEmptySaveFolderStagesInTmpdirAndPublishesRelativeToTheWorkingFolder) {
  TempDir dir;
  ASSERT_EQ(mkdir((dir / "tmp").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((dir / "work").c_str(), 0700), 0);
  const char* oldTmp = std::getenv("TMPDIR");
  std::string savedTmp = oldTmp ? oldTmp : "";
  setenv("TMPDIR", (dir / "tmp").c_str(), 1);
  char* cwd = getcwd(nullptr, 0);
  ASSERT_EQ(chdir((dir / "work").c_str()), 0);
  CancelToken token;
  FakeOperations fake;
  RunResult r = run(token, {"pack", "", "Notes"}, fake.operations());
  EXPECT_EQ(chdir(cwd), 0);
  free(cwd);
  if (oldTmp)
    setenv("TMPDIR", savedTmp.c_str(), 1);
  else
    unsetenv("TMPDIR");
  ASSERT_FALSE(r.err) << r.err.text();
  EXPECT_EQ(r.path, "Notes.zip");
  EXPECT_EQ(fake.target.rfind(dir / "tmp/.quorvel-", 0), 0u);
  EXPECT_EQ(readFile(dir / "work/Notes.zip"), "archive");
  EXPECT_TRUE(listing(dir / "tmp").empty());
}

TEST(Run, AMissingSaveFolderIsReportedByStat) {
  TempDir dir;
  CancelToken token;
  FakeOperations fake;
  for (const char* op : {"pack", "unpack", "nonsense"}) {
    RunResult r = run(token, {op, dir / "missing", "x"}, fake.operations());
    EXPECT_EQ(r.err.text(), "stat " + (dir / "missing") + ": no such file or directory");
  }
}

TEST(Run, ASaveFolderThatIsAFileIsReportedByMkdir) {
  TempDir dir;
  writeFile(dir / "file", "");
  CancelToken token;
  FakeOperations fake;
  RunResult r = run(token, {"pack", dir / "file", "x"}, fake.operations());
  const std::string prefix = "mkdir " + (dir / "file/.quorvel-");
  EXPECT_EQ(r.err.text().rfind(prefix, 0), 0u) << r.err.text();
  EXPECT_TRUE(r.err.text().ends_with(": not a directory")) << r.err.text();
}

TEST(StagingFolder, GivesUpAfterTenThousandTakenNames) {
  TempDir save;
  static int calls;
  calls = 0;
  auto always7 = +[]() -> uint32_t {
    ++calls;
    return 7;
  };
  ASSERT_EQ(mkdir((save / ".quorvel-7").c_str(), 0700), 0);
  Result<std::string> staging = createStagingFolder(save.path() + "/", always7);
  EXPECT_EQ(staging.error().text(), "mkdirtemp " + (save / ".quorvel-*") + ": file already exists");
  EXPECT_TRUE(staging.error().alreadyExists());
  EXPECT_EQ(calls, 10000);
  EXPECT_EQ(listing(save.path()), std::vector<std::string>{".quorvel-7"});
}

// Renames as a volume without exclusive rename answers them, with another
// program creating names exclusively at the worst moments: the candidate
// appears right after the exclusive rename was refused, and again while the
// placeholder holds the next name, just before the rename over it.
std::vector<std::string> competitorWon, competitorLost;
void competitorCreates(const char* path) {
  int fd = open(path, O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (fd < 0) {
    competitorLost.push_back(path);
    return;
  }
  competitorWon.push_back(path);
  (void)!write(fd, "theirs", 6);
  close(fd);
}
int exclusiveRefusedAfterARace(const char* from, const char* to) {
  (void)from;
  competitorCreates(to);
  errno = ENOTSUP;
  return -1;
}
int plainAfterARace(const char* from, const char* to) {
  competitorCreates(to);
  return rename(from, to);
}

TEST(Publish, WithoutExclusiveRenameTheSeriesGoesOnAndNothingIsReplaced) {
  for (bool folder : {false, true}) {
    SCOPED_TRACE(folder ? "folder" : "file");
    TempDir dir;
    ASSERT_EQ(mkdir((dir / "save").c_str(), 0700), 0);
    const std::string target = dir / "result";
    if (folder) {
      ASSERT_EQ(mkdir(target.c_str(), 0700), 0);
      writeFile(target + "/inner", "ours");
    } else {
      writeFile(target, "ours");
    }
    const ResultName name{"Report", folder ? "" : ".zip"};
    const std::string ext = name.extension;
    // Taken by a file, an empty folder (a folder renamed over it would
    // replace it) and a dangling link.
    writeFile(dir / ("save/Report" + ext), "mine");
    ASSERT_EQ(mkdir((dir / ("save/Report (2)" + ext)).c_str(), 0700), 0);
    ASSERT_EQ(symlink("nowhere", (dir / ("save/Report (3)" + ext)).c_str()), 0);
    competitorWon.clear();
    competitorLost.clear();
    CancelToken token;
    Published p =
        publish(token, target, dir / "save", name, {exclusiveRefusedAfterARace, plainAfterARace});
    ASSERT_FALSE(p.err) << p.err.text();
    // "Report" was taken already; the competitor's attempt at it lost too.
    EXPECT_EQ(competitorLost, (std::vector<std::string>{dir / ("save/Report" + ext),
                                                        dir / ("save/Report (4)" + ext)}));
    EXPECT_TRUE(competitorWon.empty());
    EXPECT_EQ(p.path, dir / ("save/Report (4)" + ext));
    EXPECT_EQ(readFile(folder ? p.path + "/inner" : p.path), "ours");
    EXPECT_EQ(readFile(dir / ("save/Report" + ext)), "mine");
    EXPECT_TRUE(listing(dir / ("save/Report (2)" + ext)).empty());
    EXPECT_EQ(listing(dir / "save").size(), 4u);
  }
}

TEST(Publish, ANameTakenRightAfterTheExclusiveRenameWasRefusedIsSkipped) {
  TempDir dir;
  ASSERT_EQ(mkdir((dir / "save").c_str(), 0700), 0);
  writeFile(dir / "result", "ours");
  competitorWon.clear();
  competitorLost.clear();
  CancelToken token;
  Published p = publish(token, dir / "result", dir / "save", {"Report", ".zip"},
                        {exclusiveRefusedAfterARace, plainAfterARace});
  ASSERT_FALSE(p.err) << p.err.text();
  EXPECT_EQ(competitorWon, std::vector<std::string>{dir / "save/Report.zip"});
  EXPECT_EQ(competitorLost, std::vector<std::string>{dir / "save/Report (2).zip"});
  EXPECT_EQ(p.path, dir / "save/Report (2).zip");
  EXPECT_EQ(readFile(dir / "save/Report.zip"), "theirs");
  EXPECT_EQ(readFile(p.path), "ours");
}

TEST(ResultName, FollowsTheNamingRules) {
  EXPECT_EQ(packResultName({"Photo.jpg"}).name, "Photo.jpg");
  EXPECT_EQ(packResultName({"Photo.jpg"}).extension, ".zip");
  EXPECT_EQ(packResultName({"a/Folder/"}).name, "Folder");
  EXPECT_EQ(packResultName({"a", "b"}).name, "Archive");
  const struct {
    const char* archive;
    const char* name;
  } unpacks[] = {{"Data.final.zip", "Data.final"},
                 {"notes", "notes"},
                 {".zip", "Archive"},
                 {"..zip", "Archive"},
                 {"...zip", "Archive"},
                 {".hidden", "Archive"},
                 {"dir/a.b/c", "c"},
                 // Pieces of a split archive are named for the archive.
                 {"dir/Photos.zip.001", "Photos"},
                 {"Photos.zip.017", "Photos"},
                 {"Photos.z03", "Photos"},
                 {"backup.2024", "backup"}};
  for (const auto& c : unpacks) {
    EXPECT_EQ(unpackResultName(c.archive).name, c.name) << c.archive;
    EXPECT_EQ(unpackResultName(c.archive).extension, "");
  }
}

}  // namespace
}  // namespace quorvel
