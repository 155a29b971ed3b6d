#include "platform/platform.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/temp_dir.h"

namespace quorvel {
namespace {

using testing::TempDir;
using testing::readFile;
using testing::writeFile;

TEST(RenameExclusive, RefusesAnythingAtTheDestinationEvenADanglingLink) {
  TempDir dir;
  writeFile(dir / "from", "new");
  writeFile(dir / "file", "old");
  ASSERT_EQ(mkdir((dir / "folder").c_str(), 0700), 0);
  ASSERT_EQ(symlink("nowhere", (dir / "dangling").c_str()), 0);
  for (const char* taken : {"file", "folder", "dangling"}) {
    Error err = renameExclusive(dir / "from", dir / taken);
    EXPECT_TRUE(err.alreadyExists()) << taken << ": " << err.text();
  }
  EXPECT_EQ(readFile(dir / "file"), "old");
  EXPECT_FALSE(renameExclusive(dir / "from", dir / "free"));
  EXPECT_EQ(readFile(dir / "free"), "new");
}

TEST(RemoveAll, RemovesATreeButNeverFollowsALink) {
  TempDir outside;
  writeFile(outside / "keep", "precious");
  TempDir dir;
  ASSERT_FALSE(makeFolders(dir / "a/b/c", 0700));
  writeFile(dir / "a/b/c/f", "x");
  ASSERT_EQ(symlink(outside.path().c_str(), (dir / "a/link").c_str()), 0);
  removeAll(dir / "a");
  EXPECT_TRUE(linkStatus(dir / "a").error().notExist());
  EXPECT_EQ(readFile(outside / "keep"), "precious");
  removeAll(dir / "a");  // already gone: nothing to report
}

TEST(MakeFolders, CreatesMissingParentsAndRefusesAFileInTheWay) {
  TempDir dir;
  EXPECT_FALSE(makeFolders(dir / "x/y/z/", 0700));
  EXPECT_FALSE(makeFolders(dir / "x/y", 0700));
  Result<FileStatus> st = linkStatus(dir / "x/y/z");
  ASSERT_TRUE(st.ok());
  EXPECT_TRUE(st.value().mode.isFolder());
  writeFile(dir / "f", "");
  EXPECT_EQ(makeFolders(dir / "f/g", 0700).text(), "mkdir " + (dir / "f") + ": not a directory");
}

TEST(SetModified, RestoresNanoseconds) {
  TempDir dir;
  writeFile(dir / "f", "");
  Timestamp when{1709649007, 123456789};
  ASSERT_FALSE(setModified(dir / "f", when));
  EXPECT_EQ(linkStatus(dir / "f").value().modified, when);
  EXPECT_EQ(setModified(dir / "missing", when).text(),
            "chtimes " + (dir / "missing") + ": no such file or directory");
}

TEST(File, CreateExclusiveRefusesAnExistingFileAndReadsReportEof) {
  TempDir dir;
  Result<File> created = File::createExclusive(dir / "f", 0600);
  ASSERT_TRUE(created.ok());
  ASSERT_FALSE(created.value().write(std::span<const uint8_t>(
      reinterpret_cast<const uint8_t*>("abc"), 3)));
  ASSERT_FALSE(created.value().close());
  Result<File> again = File::createExclusive(dir / "f", 0600);
  EXPECT_TRUE(again.error().alreadyExists());
  EXPECT_EQ(again.error().text(), "open " + (dir / "f") + ": file exists");

  Result<File> opened = File::openRead(dir / "f");
  ASSERT_TRUE(opened.ok());
  uint8_t buf[8];
  ReadResult r = opened.value().readAt(std::span(buf, 2), 1);
  EXPECT_EQ(r.n, 2u);
  EXPECT_FALSE(r.err);
  r = opened.value().readAt(buf, 1);
  EXPECT_EQ(r.n, 2u);
  EXPECT_TRUE(r.err.isEof());
  r = opened.value().read(buf);
  EXPECT_EQ(r.n, 3u);
  EXPECT_TRUE(opened.value().read(buf).err.isEof());
}

TEST(ReadFolder, ListsNamesAndReportsOpenFailures) {
  TempDir dir;
  writeFile(dir / "b", "");
  writeFile(dir / "a", "");
  Result<std::vector<std::string>> names = readFolder(dir.path());
  ASSERT_TRUE(names.ok());
  EXPECT_EQ(names.value().size(), 2u);
  EXPECT_EQ(readFolder(dir / "none").error().text(),
            "open " + (dir / "none") + ": no such file or directory");
}

}  // namespace
}  // namespace quorvel
