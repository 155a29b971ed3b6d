#include "pack/pack.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace quorvel {
namespace {

using testing::TempDir;
using testing::readFile;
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
  ASSERT_FALSE(st.err);
  CancelToken token;
  ASSERT_FALSE(pack(token, dir / "out.zip", {st.value.device, st.value.inode}, {dir / "src"}));
  const std::string archive = readFile(dir / "out.zip");
  EXPECT_NE(archive.find("src/kept"), std::string::npos);
  EXPECT_EQ(archive.find("hidden"), std::string::npos);
}

}  // namespace
}  // namespace quorvel
