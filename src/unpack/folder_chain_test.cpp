#include "unpack/folder_chain.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "support/temp_dir.h"

namespace quorvel {
namespace {

using testing::TempDir;
using testing::writeFile;

FolderChain chainAt(const std::string& target) {
  EXPECT_FALSE(makeFolder(target, 0700));
  Result<Folder> opened = Folder::current().openFolder(target, target);
  EXPECT_TRUE(opened.ok());
  return FolderChain(std::move(opened.value()), target, std::nullopt);
}

bool isFolder(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Deeper than the folders it holds, back up, across and down again: every
// folder made once, each file created in the folder reached.
TEST(FolderChain, MakesWhatIsMissingAndGivesTheInnermostFolder) {
  TempDir dir;
  FolderChain chain = chainAt(dir / "t");
  const char* reached[] = {
      "a/b/c/d/e/f/g", "a/b/c/d/e/f/g", "a/b", "a/b/x", "", "a/b/c/d/e/y", "z", "a/b/c/d/e/f/g/h"};
  for (const char* relative : reached) {
    Result<std::shared_ptr<const Folder>> folder = chain.reach(relative);
    ASSERT_TRUE(folder.ok()) << relative << ": " << folder.error().text();
    const std::string path =
        std::string(relative).empty() ? dir / "t" : dir / ("t/" + std::string(relative));
    Result<File> file = folder.value()->createExclusive("marker", path + "/marker", 0600);
    // A folder reached twice already holds its marker: the same folder.
    if (std::string(relative) == "a/b/c/d/e/f/g" && !file.ok()) continue;
    ASSERT_TRUE(file.ok()) << relative << ": " << file.error().text();
    EXPECT_TRUE(isFolder(path)) << relative;
  }
  for (const char* path : {"t/a/marker", "t/a/b/c/marker"}) {
    struct stat st;
    EXPECT_NE(lstat((dir / path).c_str(), &st), 0) << path << ": never reached";
  }
  for (const char* path : {"t/marker", "t/a/b/x/marker", "t/a/b/c/d/e/y/marker", "t/z/marker",
                           "t/a/b/c/d/e/f/g/h/marker"}) {
    struct stat st;
    EXPECT_EQ(lstat((dir / path).c_str(), &st), 0) << path;
  }
}

// An existing folder is taken as it is; a file or a link in the way is not.
TEST(FolderChain, AcceptsAFolderAndRefusesAnythingElseInTheWay) {
  TempDir dir;
  FolderChain chain = chainAt(dir / "t");
  ASSERT_FALSE(makeFolders(dir / "t/old/inner", 0755));
  writeFile(dir / "t/file", "");
  ASSERT_EQ(symlink((dir / "t/old").c_str(), (dir / "t/link").c_str()), 0);
  EXPECT_TRUE(chain.reach("old/inner/new").ok());
  EXPECT_TRUE(isFolder(dir / "t/old/inner/new"));
  EXPECT_EQ(chain.reach("file/x").error().text(),
            "mkdir " + (dir / "t/file") + ": not a directory");
  EXPECT_EQ(chain.reach("link/x").error().text(),
            "mkdir " + (dir / "t/link") + ": not a directory");
  EXPECT_TRUE(chain.reach("old/inner").ok());
}

// Below the folders it holds, the chain finds its way back by "..", and only
// to the folder it made: one moved away meanwhile ends the run.
TEST(FolderChain, RefusesToGoBackUpIntoAFolderMovedAway) {
  TempDir dir;
  FolderChain chain = chainAt(dir / "t");
  ASSERT_TRUE(chain.reach("a/b/c/d/e/f/g").ok());
  ASSERT_FALSE(makeFolder(dir / "elsewhere", 0700));
  ASSERT_EQ(rename((dir / "t/a/b/c").c_str(), (dir / "elsewhere/c").c_str()), 0);
  EXPECT_EQ(chain.reach("a/x").error().text(), "mkdir " + (dir / "t/a/b") + ": not a directory");
}

}  // namespace
}  // namespace quorvel
