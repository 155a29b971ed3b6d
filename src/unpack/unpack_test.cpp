#include "unpack/unpack.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "support/temp_dir.h"
#include "support/zip_builder.h"

namespace quorvel {
namespace {

using testing::buildZip;
using testing::extraField;
using testing::FakeArchive;
using testing::FakeEntry;
using testing::le16;
using testing::le32;
using testing::le64;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

constexpr uint32_t kFolder = 040755u << 16;
constexpr uint32_t kLink = 0120777u << 16;

FakeEntry fileEntry(std::string name, std::string content = "data") {
  return {.name = std::move(name), .content = std::move(content), .method = zip::kMethodDeflate};
}
FakeEntry folderEntry(std::string name) { return {.name = std::move(name), .externalAttributes = kFolder}; }

// Every path under `root`, relative, sorted; folders end in "/".
std::vector<std::string> listing(const std::string& root, const std::string& prefix = "") {
  std::vector<std::string> out;
  for (const std::string& name : readFolder(root + "/" + prefix).value()) {
    const std::string rel = prefix + name;
    if (linkStatus(root + "/" + rel).value().mode.isFolder()) {
      out.push_back(rel + "/");
      for (const std::string& inner : listing(root, rel + "/")) out.push_back(inner);
    } else {
      out.push_back(rel);
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

struct Run {
  TempDir dir;
  Error err;
  std::string target() const { return dir / "out"; }
};

std::unique_ptr<Run> unpackArchive(const FakeArchive& archive, const CancelToken& token = CancelToken()) {
  auto run = std::make_unique<Run>();
  writeFile(run->dir / "a.zip", buildZip(archive));
  run->err = unpack(token, run->dir / "a.zip", run->target());
  return run;
}

TEST(Unpack, RefusesNamesThatCouldEscapeOrThatWindowsCannotStore) {
  const std::string refused = "Windows에서 사용할 수 없는 파일명입니다 ";
  struct Case {
    std::string name;
    std::string message;
  } cases[] = {
      {"../x", refused + "(\"..\")"},
      {"a/../b", refused + "(\"..\")"},
      {"/etc/x", refused + "(\"\")"},
      {"a//b", refused + "(\"\")"},
      {"a\\b", refused + "(\"a\\\\b\")"},
      {"C:x", refused + "(\"C:x\")"},
      {"dir/./f", refused + "(\".\")"},
      {"", refused + "(\"\")"},
      {"a/b\x01", refused + "(\"b\\x01\")"},
      {"bad\xff", refused + "(\"bad\\xff\")"},
      {"a/CON", refused + "(\"CON\")"},
      {"trailing. ", refused + "(\"trailing. \")"},
  };
  for (const Case& c : cases) {
    // A good entry first: a refusal later still fails the whole run.
    auto run = unpackArchive({.entries = {fileEntry("ok.txt"), fileEntry(c.name)}});
    EXPECT_EQ(run->err.text(), c.message) << c.name;
    std::vector<std::string> left = listing(run->target());
    EXPECT_EQ(left, std::vector<std::string>{"ok.txt"}) << c.name;
    EXPECT_EQ(listing(run->dir.path()), (std::vector<std::string>{"a.zip", "out/", "out/ok.txt"})) << c.name;
  }
}

TEST(Unpack, ExtractsTreesWithPrefixesFoldersAndMissingParents) {
  auto run = unpackArchive({.entries = {
                                folderEntry("./"),
                                fileEntry("./a.txt", "A"),
                                fileEntry("././b.txt", "B"),
                                folderEntry("dir/"),
                                fileEntry("dir/f", "F"),
                                fileEntry("deep/er/g", "G"),
                                folderEntry("empty/"),
                            }});
  ASSERT_FALSE(run->err) << run->err.text();
  EXPECT_EQ(listing(run->target()), (std::vector<std::string>{"a.txt", "b.txt", "deep/", "deep/er/", "deep/er/g",
                                                              "dir/", "dir/f", "empty/"}));
  EXPECT_EQ(readFile(run->target() + "/a.txt"), "A");
  EXPECT_EQ(readFile(run->target() + "/deep/er/g"), "G");
}

TEST(Unpack, OwnerOnlyPermissionsWhateverTheArchiveSays) {
  const mode_t old = umask(022);
  FakeEntry executable = fileEntry("sub/run.sh");
  executable.externalAttributes = 0104755u << 16;  // setuid 0755
  FakeEntry openFolder = folderEntry("open/");
  openFolder.externalAttributes = 041777u << 16;
  auto run = unpackArchive({.entries = {executable, openFolder}});
  umask(old);
  ASSERT_FALSE(run->err) << run->err.text();
  EXPECT_EQ(linkStatus(run->target()).value().mode.bits, 0700u);
  EXPECT_EQ(linkStatus(run->target() + "/sub").value().mode.bits, 0700u);
  EXPECT_EQ(linkStatus(run->target() + "/open").value().mode.bits, 0700u);
  EXPECT_EQ(linkStatus(run->target() + "/sub/run.sh").value().mode.bits, 0600u);
}

TEST(Unpack, RestoresModificationTimesToTheNanosecond) {
  FakeEntry ntfs = fileEntry("ntfs");
  const int64_t ticks = (int64_t{1700000000} + 11644473600) * 10'000'000 + 1234567;
  ntfs.extra = extraField(zip::kNtfsTag, le32(0) + le16(1) + le16(24) + le64(uint64_t(ticks)) + le64(0) + le64(0));
  FakeEntry dos = fileEntry("dos");
  dos.dosDate = 0x5821;
  dos.dosTime = 0x5000;
  FakeEntry ext = fileEntry("ext");
  ext.extra = extraField(zip::kExtendedTimeTag, std::string("\x01").append(le32(1234567890)));
  auto run = unpackArchive({.entries = {ntfs, dos, ext}});
  ASSERT_FALSE(run->err) << run->err.text();
  EXPECT_EQ(linkStatus(run->target() + "/ntfs").value().modified, (Timestamp{1700000000, 123456700}));
  EXPECT_EQ(linkStatus(run->target() + "/dos").value().modified, (Timestamp{1704103200, 0}));
  EXPECT_EQ(linkStatus(run->target() + "/ext").value().modified, (Timestamp{1234567890, 0}));
}

TEST(Unpack, CollisionsFailAtTheSecondEntry) {
  struct Case {
    const char* what;
    std::vector<FakeEntry> entries;
    std::string message;  // with OUT for the target folder
  } cases[] = {
      {"two files of one name", {fileEntry("same"), fileEntry("same")}, "same: open OUT/same: file exists"},
      {"folder then file", {folderEntry("same/"), fileEntry("same")}, "same: open OUT/same: file exists"},
      {"file then folder, not wrapped", {fileEntry("same"), folderEntry("same/")}, "mkdir OUT/same: not a directory"},
      {"a file in the way of a parent", {fileEntry("same"), fileEntry("same/inner")}, "mkdir OUT/same: not a directory"},
      {"decomposed and precomposed", {fileEntry("e\xcc\x81"), fileEntry("\xc3\xa9")}, "\xc3\xa9: open OUT/\xc3\xa9: file exists"},
  };
  for (const Case& c : cases) {
    auto run = unpackArchive({.entries = c.entries});
    std::string expected = c.message;
    expected.replace(expected.find("OUT"), 3, run->target());
    EXPECT_EQ(run->err.text(), expected) << c.what;
  }
}

TEST(Unpack, DecomposedNamesBecomePrecomposed) {
  auto run = unpackArchive({.entries = {fileEntry("caf\x65\xcc\x81/\xe1\x84\x92\xe1\x85\xa1\xe1\x86\xab")}});
  ASSERT_FALSE(run->err) << run->err.text();
  EXPECT_EQ(listing(run->target()), (std::vector<std::string>{"caf\xc3\xa9/", "caf\xc3\xa9/\xed\x95\x9c"}));
}

TEST(Unpack, LinksAndSpecialEntriesAreRefusedByRawName) {
  struct Case {
    uint32_t attributes;
    const char* name;
  } cases[] = {
      {kLink, "./link"},
      {0010644u << 16, "fifo"},
      {0020644u << 16, "chr"},
      {0060644u << 16, "blk"},
      {0140644u << 16, "sock"},
  };
  for (const Case& c : cases) {
    FakeEntry e{.name = c.name, .content = "target", .externalAttributes = c.attributes};
    auto run = unpackArchive({.entries = {e}});
    EXPECT_EQ(run->err.text(), std::string("링크 또는 특수 항목을 풀 수 없습니다 (") + c.name + ")");
    EXPECT_TRUE(listing(run->target()).empty());
  }
  // The folder test comes first.
  auto run = unpackArchive({.entries = {{.name = "linkdir/", .externalAttributes = kLink}}});
  ASSERT_FALSE(run->err) << run->err.text();
  EXPECT_EQ(listing(run->target()), std::vector<std::string>{"linkdir/"});
}

std::string appleDouble() {
  std::string header = std::string("\x00\x05\x16\x07\x00\x02\x00\x00", 8) + std::string(16, '\0') +
                       std::string("\x00\x01", 2) + std::string(12, '\0');
  return header;
}

TEST(Unpack, FinderMetadataIsSkipped) {
  FakeEntry unreadable = fileEntry("sub/.DS_Store");
  unreadable.method = 99;  // opening it would fail
  auto run = unpackArchive({.entries = {fileEntry("__MACOSX/._photo.jpg", appleDouble()), unreadable,
                                        fileEntry(".DS_Store"), fileEntry("._notes", "not a header at all, but long"),
                                        fileEntry("photo.jpg")}});
  ASSERT_FALSE(run->err) << run->err.text();
  EXPECT_EQ(listing(run->target()), (std::vector<std::string>{"._notes", "photo.jpg"}));
}

TEST(Unpack, ContentFailuresCarryTheRawName) {
  FakeEntry bad = fileEntry("./dir/bad.txt");
  bad.crc = 1;
  FakeEntry method = fileEntry("m");
  method.method = 14;
  FakeEntry metadataFault = fileEntry("._x", appleDouble());
  metadataFault.method = 14;  // the metadata test opens it and fails, unwrapped
  struct Case {
    FakeEntry entry;
    std::string message;
    ErrorCode code;  // kept through the wrapping
  } cases[] = {
      {bad, "./dir/bad.txt: zip: checksum error", ErrorCode::checksum},
      {method, "m: zip: unsupported compression algorithm", ErrorCode::unsupportedMethod},
      {metadataFault, "zip: unsupported compression algorithm", ErrorCode::unsupportedMethod},
  };
  for (const Case& c : cases) {
    auto run = unpackArchive({.entries = {c.entry}});
    EXPECT_EQ(run->err.text(), c.message);
    EXPECT_EQ(run->err.code(), c.code) << c.message;
  }
}

TEST(Unpack, ArchiveAndTargetFailures) {
  TempDir dir;
  CancelToken token;
  EXPECT_EQ(unpack(token, dir / "missing.zip", dir / "out").text(),
            "open " + (dir / "missing.zip") + ": no such file or directory");
  EXPECT_TRUE(listing(dir.path()).empty());  // the target is made only after the archive opened

  writeFile(dir / "junk.zip", "not an archive");
  EXPECT_EQ(unpack(token, dir / "junk.zip", dir / "out").text(), "zip: not a valid zip file");

  writeFile(dir / "a.zip", buildZip({.entries = {fileEntry("f")}}));
  ASSERT_FALSE(makeFolder(dir / "out", 0700));
  EXPECT_EQ(unpack(token, dir / "a.zip", dir / "out").text(), "mkdir " + (dir / "out") + ": file exists");
}

TEST(Unpack, CancellationAtTheEntryStepAndDuringTheCopy) {
  CancelToken cancelled;
  cancelled.cancel();
  auto run = unpackArchive({.entries = {fileEntry("f")}}, cancelled);
  EXPECT_EQ(run->err.text(), "context canceled");
  EXPECT_TRUE(listing(run->target()).empty());

  // Inside extractFile the copy notices it; unpack would add the name.
  TempDir dir;
  writeFile(dir / "a.zip", buildZip({.entries = {fileEntry("f")}}));
  auto archive = zip::Archive::open(dir / "a.zip");
  ASSERT_TRUE(archive.ok());
  const zip::Archive& opened = *archive.value();
  Error err = extractFile(cancelled, opened, opened.entries()[0], dir / "f");
  EXPECT_EQ(err.text(), "context canceled");
  EXPECT_EQ(err.code(), ErrorCode::canceled);
}

TEST(Unpack, LargeEntriesStreamThroughInChunks) {
  std::string big;
  for (int64_t i = 0; big.size() < 3'000'000; ++i) big += std::to_string(i * 7919) + ",";
  auto run = unpackArchive({.entries = {fileEntry("big.csv", big), {.name = "stored", .content = big}}});
  ASSERT_FALSE(run->err) << run->err.text();
  EXPECT_EQ(readFile(run->target() + "/big.csv"), big);
  EXPECT_EQ(readFile(run->target() + "/stored"), big);
}

}  // namespace
}  // namespace quorvel
