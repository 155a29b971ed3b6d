#include "pack/pack.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "support/temp_dir.h"
#include "support/text_like.h"
#include "support/wait.h"

namespace quorvel {
namespace {

using testing::readFile;
using testing::TempDir;
using testing::waitUntil;
using testing::writeFile;

TEST(Pack, CancelledTokenStopsAtTheFirstEntryWithNothingRead) {
  TempDir dir;
  writeFile(dir / "a.txt", "abc");
  CancelToken token;
  token.cancel();
  // The walk's own failure comes before the checkpoint...
  EXPECT_EQ(pack(token, dir / "out.zip", {}, {dir / "missing"}).text(),
            "lstat " + (dir / "missing") + ": no such file or directory");
  // ...and the checkpoint before anything else about the entry.
  EXPECT_EQ(pack(token, dir / "out2.zip", {}, {dir / "a.txt"}).text(), "context canceled");
  // The target was created first; no entry reached it.
  EXPECT_EQ(readFile(dir / "out2.zip"), "");
}

TEST(Pack, TargetIsCreatedExclusively) {
  TempDir dir;
  writeFile(dir / "a.txt", "abc");
  writeFile(dir / "out.zip", "keep");
  CancelToken token;
  Error err = pack(token, dir / "out.zip", {}, {dir / "a.txt"});
  EXPECT_TRUE(err.alreadyExists()) << err.text();
  EXPECT_EQ(readFile(dir / "out.zip"), "keep");
}

TEST(Pack, StagingFolderIsSkippedByIdentityWhateverItsName) {
  TempDir dir;
  ASSERT_FALSE(makeFolders(dir / "src/hidden", 0755));
  writeFile(dir / "src/hidden/x", "x");
  writeFile(dir / "src/kept", "k");
  Result<FileStatus> st = linkStatus(dir / "src/hidden");
  ASSERT_TRUE(st.ok());
  CancelToken token;
  ASSERT_FALSE(pack(token, dir / "out.zip", {st.value().device, st.value().inode}, {dir / "src"}));
  const std::string archive = readFile(dir / "out.zip");
  EXPECT_NE(archive.find("src/kept"), std::string::npos);
  EXPECT_EQ(archive.find("hidden"), std::string::npos);
}

TEST(PackParallel, ProgressTotalsFromTheSurveyMatchWhatIsWritten) {
  TempDir dir;
  ASSERT_FALSE(makeFolders(dir / "src/sub/staging", 0755));
  writeFile(dir / "src/big", std::string(300000, 'b'));
  writeFile(dir / "src/sub/small", "s");
  writeFile(dir / "src/sub/.DS_Store", "left out");
  writeFile(dir / "src/sub/staging/x", "left out");
  writeFile(dir / "one", "1234");
  Result<FileStatus> st = linkStatus(dir / "src/sub/staging");
  ASSERT_TRUE(st.ok());
  Progress progress;
  ASSERT_FALSE(pack(CancelToken(), dir / "out.zip", {st.value().device, st.value().inode},
                    {dir / "src", dir / "one"}, 4, &progress));
  // src, src/big, src/sub, src/sub/small, one.
  const std::optional<StartInfo> start = progress.started();
  ASSERT_TRUE(start);
  EXPECT_EQ(start->op, "pack");
  EXPECT_EQ(start->totalEntries, 5u);
  EXPECT_EQ(start->totalBytes, 300005u);
  const Progress::Snapshot done = progress.snapshot();
  EXPECT_EQ(done.doneEntries, 5u);
  EXPECT_EQ(done.doneBytes, 300005u);
  EXPECT_EQ(done.current, "one");

  // A cancelled survey ends the job before the archive is made.
  CancelToken cancelled;
  cancelled.cancel();
  Progress unused;
  EXPECT_EQ(pack(cancelled, dir / "out2.zip", {}, {dir / "src"}, 1, &unused).text(),
            "context canceled");
  EXPECT_FALSE(unused.started());
  EXPECT_TRUE(linkStatus(dir / "out2.zip").error().notExist());
}

TEST(Pack, NamesLongerThan200Utf16UnitsGiveAWarningWithTheChannelOn) {
  TempDir dir;
  const std::string grin = "\xf0\x9f\x98\x80";  // U+1F600: two units, four bytes
  auto times = [](const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  // "src/" and the folder: 4 + 150 units; the files below it 1 + 45 or 46 more.
  const std::string folder = "src/" + std::string(150, 'd');
  const std::string emoji = "src/" + times(grin, 60);  // 124 units, 244 bytes
  ASSERT_FALSE(makeFolders(dir / folder, 0755));
  ASSERT_FALSE(makeFolders(dir / emoji, 0755));
  const std::string at200 = folder + "/" + std::string(45, 'f');
  const std::string at201 = folder + "/" + std::string(46, 'f');
  const std::string emoji200 = emoji + "/" + times(grin, 37) + "a";  // 394 bytes
  const std::string emoji201 = emoji + "/" + times(grin, 38);        // 397 bytes
  for (const std::string& name : {at200, at201, emoji200, emoji201}) writeFile(dir / name, "x");

  Progress progress;
  ASSERT_FALSE(pack(CancelToken(), dir / "out.zip", {}, {dir / "src"}, 1, &progress));
  const std::vector<Warning> warnings = progress.takeWarnings();
  ASSERT_EQ(warnings.size(), 2u);
  // In the walk's order: byte order of the names.
  EXPECT_EQ(warnings[0].kind, "long-path");
  EXPECT_EQ(warnings[0].name, at201);
  EXPECT_EQ(warnings[0].length, 201u);
  EXPECT_EQ(warnings[1].kind, "long-path");
  EXPECT_EQ(warnings[1].name, emoji201);
  EXPECT_EQ(warnings[1].length, 201u);
  EXPECT_TRUE(progress.takeWarnings().empty()) << "each is taken once";
  // Nothing else changes: the same archive as without the channel.
  ASSERT_FALSE(pack(CancelToken(), dir / "quiet.zip", {}, {dir / "src"}, 1));
  EXPECT_EQ(readFile(dir / "out.zip"), readFile(dir / "quiet.zip"));
}

// Compressible content large enough to keep four workers busy for a while.
std::string busyContent() { return testing::busyText(48u << 20, 1); }

// An error met while workers still compress earlier files ends the run with
// that error, and the workers are stopped without a hang.
TEST(PackParallel, RefusalWhileWorkersAreBusyEndsTheRun) {
  TempDir dir;
  ASSERT_FALSE(makeFolders(dir / "src", 0755));
  writeFile(dir / "src/a_big", busyContent());
  ASSERT_EQ(symlink("a_big", (dir / "src/b_link").c_str()), 0);
  CancelToken token;
  EXPECT_EQ(pack(token, dir / "out.zip", {}, {dir / "src"}, 4).text(),
            "링크 또는 특수 파일을 압축할 수 없습니다 (" + (dir / "src/b_link") + ")");
}

// Cancelled once compressed output has begun to reach the archive, so while
// the file is still being read and its blocks compressed.
TEST(PackParallel, CancelWhileWorkersAreBusy) {
  TempDir dir;
  writeFile(dir / "big", busyContent());
  CancelToken token;
  std::atomic<bool> sawOutput = false;
  std::thread canceller([&] {
    sawOutput = waitUntil([&] {
      struct stat st {};
      return stat((dir / "out.zip").c_str(), &st) == 0 && st.st_size > 0;
    });
    token.cancel();
  });
  Error err = pack(token, dir / "out.zip", {}, {dir / "big"}, 4);
  canceller.join();
  EXPECT_TRUE(sawOutput);
  EXPECT_EQ(err.text(), "context canceled");
}

}  // namespace
}  // namespace quorvel
