#include "pack/walk.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace quorvel {
namespace {

using testing::TempDir;
using testing::writeFile;

// Records every visit as "relative" or "relative: error".
struct Recorder {
  std::vector<std::string> visits;
  std::string skip;  // relative path of a folder to answer skipFolder for

  VisitFn fn() {
    return [this](const WalkEntry& e) {
      visits.push_back(e.err ? e.relative + ": " + e.err.text() : e.relative);
      return Visit{{}, e.relative == skip};
    };
  }
};

TEST(Walk, FoldersComeBeforeTheirContentsInByteOrder) {
  TempDir dir;
  const std::string root = dir / "root";
  ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
  for (const char* folder : {"b", "b/inner", "a.d", "Z"}) {
    ASSERT_EQ(mkdir((root + "/" + folder).c_str(), 0755), 0);
  }
  for (const char* file : {"b/inner/x", "b/2", "b/10", "a", "é", "_", "Z/z", "a.d/f"}) {
    writeFile(root + "/" + file, "");
  }
  // Never followed, whether it points at a folder or nowhere.
  ASSERT_EQ(symlink(root.c_str(), (root + "/b/loop").c_str()), 0);

  Recorder rec;
  ASSERT_FALSE(walk(root, rec.fn()));
  const std::vector<std::string> expected = {".",       "Z",         "Z/z",    "_",    "a",
                                             "a.d",     "a.d/f",     "b",      "b/10", "b/2",
                                             "b/inner", "b/inner/x", "b/loop", "é"};
  EXPECT_EQ(rec.visits, expected);
}

TEST(Walk, EntriesCarryPathNameAndLinkLevelStatus) {
  TempDir dir;
  ASSERT_EQ(mkdir((dir / "src").c_str(), 0755), 0);
  writeFile(dir / "src/f", "12345");
  ASSERT_EQ(symlink("f", (dir / "src/l").c_str()), 0);
  std::vector<std::string> seen;
  ASSERT_FALSE(walk(dir / "src/", [&](const WalkEntry& e) {
    seen.push_back(e.path + "|" + std::string(e.name) + "|" + std::to_string(e.status.size) + "|" +
                   std::to_string(e.status.mode.kinds));
    return Visit{};
  }));
  const std::string folder = std::to_string(FileMode::folder);
  const std::string link = std::to_string(FileMode::symlink);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_TRUE(seen[0].starts_with(dir / "src/|src|")) << seen[0];
  EXPECT_TRUE(seen[0].ends_with("|" + folder)) << seen[0];
  EXPECT_EQ(seen[1], dir / "src/f|f|5|0");
  EXPECT_EQ(seen[2], dir / "src/l|l|1|" + link);
}

TEST(Walk, SkippedFolderIsNotEntered) {
  TempDir dir;
  ASSERT_FALSE(makeFolders(dir / "r/skip/deep", 0755));
  writeFile(dir / "r/skip/x", "");
  writeFile(dir / "r/z", "");
  Recorder rec;
  rec.skip = "skip";
  ASSERT_FALSE(walk(dir / "r", rec.fn()));
  EXPECT_EQ(rec.visits, (std::vector<std::string>{".", "skip", "z"}));
}

TEST(Walk, MissingRootIsVisitedOnceWithItsFailure) {
  TempDir dir;
  Recorder rec;
  ASSERT_FALSE(walk(dir / "missing", rec.fn()));
  EXPECT_EQ(rec.visits, std::vector<std::string>{".: lstat " + (dir / "missing") +
                                                 ": no such file or directory"});
}

TEST(Walk, AnErrorFromTheProcedureStopsTheWalk) {
  TempDir dir;
  ASSERT_FALSE(makeFolders(dir / "r/a", 0755));
  writeFile(dir / "r/a/f", "");
  writeFile(dir / "r/b", "");
  std::vector<std::string> seen;
  Error err = walk(dir / "r", [&](const WalkEntry& e) {
    seen.push_back(e.relative);
    return Visit{e.relative == "a/f" ? Error::message("stop") : Error{}};
  });
  EXPECT_EQ(err.text(), "stop");
  EXPECT_EQ(seen, (std::vector<std::string>{".", "a", "a/f"}));
}

}  // namespace
}  // namespace quorvel
