#include "pack/walk.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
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

// What is put in place of an entry between the walk's look and its use.
enum class Swap { link, fifo, socket, other };

// Replaces the file or folder (`folder`) at `path` by a `swap`; a link
// points at `outside`.
void replace(const std::string& path, Swap swap, bool folder, const std::string& outside) {
  // Moved aside, not removed, so that nothing new can take its inode.
  ASSERT_EQ(rename(path.c_str(), (path + ".old").c_str()), 0);
  switch (swap) {
    case Swap::link: ASSERT_EQ(symlink(outside.c_str(), path.c_str()), 0); break;
    case Swap::fifo: ASSERT_EQ(mkfifo(path.c_str(), 0644), 0); break;
    case Swap::socket: {
      const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
      ASSERT_GE(fd, 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      ASSERT_LT(path.size(), sizeof addr.sun_path);
      path.copy(addr.sun_path, path.size());
      ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
      close(fd);  // the socket file stays
      break;
    }
    case Swap::other:
      if (folder) {
        ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
      } else {
        writeFile(path + ".new", "other");
        ASSERT_EQ(rename((path + ".new").c_str(), path.c_str()), 0);
      }
      break;
  }
}

// Until stopped, opens the named pipe at `path` for writing whenever a
// reader waits on it, so that an open that blocks for a writer returns and
// the test fails instead of hanging. Bounded: gives up after 30 seconds.
class PipeUnblocker {
 public:
  explicit PipeUnblocker(std::string path)
      : thread_([this, path = std::move(path)] {
          const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
          while (!stop_ && std::chrono::steady_clock::now() < deadline) {
            const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) close(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
          }
        }) {}
  ~PipeUnblocker() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

constexpr std::pair<Swap, const char*> kSwaps[] = {{Swap::link, "link"},
                                                   {Swap::fifo, "named pipe"},
                                                   {Swap::socket, "socket"},
                                                   {Swap::other, "other"}};

TEST(Walk, AFolderReplacedAfterItsVisitIsNotListed) {
  for (const auto& [kind, label] : kSwaps) {
    const Swap swap = kind;  // named apart: lambdas cannot capture a binding in C++20
    const char* what = label;
    TempDir dir;
    ASSERT_FALSE(makeFolders(dir / "r/sub", 0755));
    writeFile(dir / "r/sub/inside", "");
    ASSERT_FALSE(makeFolders(dir / "outside", 0755));
    writeFile(dir / "outside/secret", "");
    PipeUnblocker unblocker(dir / "r/sub");
    std::vector<std::string> visits;
    ASSERT_FALSE(walk(dir / "r", [&](const WalkEntry& e) {
      visits.push_back(e.err ? e.relative + ": " + e.err.text() : e.relative);
      if (e.relative == "sub" && !e.err) replace(e.path, swap, true, dir / "outside");
      return Visit{};
    })) << what;
    EXPECT_EQ(visits, (std::vector<std::string>{".", "sub",
                                                "sub: 링크 또는 특수 파일을 압축할 수 없습니다 (" +
                                                    (dir / "r/sub") + ")"}))
        << what;
  }
}

// Deep down the walk holds only the folder it lists and its parent, and goes
// back up by "..": a folder moved elsewhere meanwhile does not lead it into
// the folder's new surroundings.
TEST(Walk, StopsWhenAFolderIsMovedAwayBelowAClosedOne) {
  TempDir dir;
  ASSERT_FALSE(makeFolders(dir / "r/a/b/c", 0755));
  writeFile(dir / "r/a/b/c/f", "");
  writeFile(dir / "r/a/z", "");
  ASSERT_FALSE(makeFolders(dir / "elsewhere", 0755));
  writeFile(dir / "elsewhere/secret", "");
  std::vector<std::string> visits;
  Error err = walk(dir / "r", [&](const WalkEntry& e) {
    visits.push_back(e.relative);
    if (e.relative == "a/b/c/f") {
      EXPECT_EQ(rename((dir / "r/a/b").c_str(), (dir / "elsewhere/b").c_str()), 0);
    }
    return Visit{};
  });
  EXPECT_EQ(err.text(), "링크 또는 특수 파일을 압축할 수 없습니다 (" + (dir / "r/a") + ")");
  EXPECT_EQ(visits, (std::vector<std::string>{".", "a", "a/b", "a/b/c", "a/b/c/f"}));
}

// A walk deeper than the system's path limit: every path it gives is longer
// than any single call could take, and it still lists every level.
TEST(Walk, GoesDeeperThanThePathLimit) {
  TempDir dir;
  const std::string name(200, 'n');
  ASSERT_FALSE(makeFolder(dir / "r", 0755));
  int fd = open((dir / "r").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  constexpr int kLevels = 40;  // 8,000 bytes and more
  for (int i = 0; i < kLevels; ++i) {
    ASSERT_EQ(mkdirat(fd, name.c_str(), 0755), 0);
    const int inner = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(fd);
    ASSERT_GE(inner, 0);
    fd = inner;
  }
  close(openat(fd, "f", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  close(fd);
  std::vector<size_t> depths;
  std::string last;
  ASSERT_FALSE(walk(dir / "r", [&](const WalkEntry& e) {
    EXPECT_FALSE(e.err) << e.err.text().substr(0, 200);
    depths.push_back(e.depth);
    last = e.path;
    return Visit{};
  }));
  ASSERT_EQ(depths.size(), kLevels + 2u);
  EXPECT_EQ(depths.back(), kLevels + 1u);
  std::string expected = dir / "r";
  for (int i = 0; i < kLevels; ++i) expected += "/" + name;
  EXPECT_EQ(last, expected + "/f");
}

// The status of the file at `path`, as the walk would give it.
WalkEntry visitedFile(const std::string& path) {
  Result<FileStatus> st = linkStatus(path);
  EXPECT_TRUE(st.ok()) << st.error().text();
  return {path, "f", "f", st.ok() ? st.value() : FileStatus{}, {}};
}

TEST(OpenVisited, OpensOnlyTheFileThatWasVisited) {
  {
    TempDir dir;
    writeFile(dir / "f", "content");
    Result<File> same = openVisited(visitedFile(dir / "f"));
    ASSERT_TRUE(same.ok()) << same.error().text();
    uint8_t buf[16];
    EXPECT_EQ(same.value().read(buf).n, 7u);
    EXPECT_FALSE(same.value().close());
  }
  for (const auto& [kind, label] : kSwaps) {
    const Swap swap = kind;  // named apart: lambdas cannot capture a binding in C++20
    const char* what = label;
    TempDir dir;
    writeFile(dir / "f", "content");
    writeFile(dir / "outside", "secret");
    const WalkEntry visited = visitedFile(dir / "f");
    replace(dir / "f", swap, false, dir / "outside");
    PipeUnblocker unblocker(dir / "f");
    EXPECT_EQ(openVisited(visited).error().text(),
              "링크 또는 특수 파일을 압축할 수 없습니다 (" + (dir / "f") + ")")
        << what;
  }
  // A file that is gone is the system's failure.
  TempDir dir;
  writeFile(dir / "f", "content");
  const WalkEntry visited = visitedFile(dir / "f");
  ASSERT_EQ(unlink((dir / "f").c_str()), 0);
  EXPECT_EQ(openVisited(visited).error().text(),
            "open " + (dir / "f") + ": no such file or directory");
}

}  // namespace
}  // namespace quorvel
