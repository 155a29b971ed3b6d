/*
 * Runs the platform layer against real temporary folders, pipes and process limits, and checks
 * both what each call returns and what it leaves on disk. Failures that a normal volume will not
 * produce come from fake rename calls, and races with other programs come from a hook that changes
 * the tree in the middle of a removal. Both are plain function pointers without captures, so their
 * orders and counts live in namespace-level variables that a test must set before the call it
 * checks. Some tests also change state of the whole process, such as the soft descriptor limit,
 * and put it back before their expectations open files again.
 */
#include "platform/platform.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/threads.h"
#include "support/temp_dir.h"

namespace quorvel {
namespace {

using testing::readFile;
using testing::TempDir;
using testing::writeFile;

// An exclusive rename as a volume without it answers, counting the calls.
int unsupportedCalls = 0;
// The error the fake reports. It decides whether a NoReplaceRenamer falls back to placeholders
// (EINVAL) or gives up (EACCES).
int unsupportedErrno = EINVAL;
int exclusiveUnsupported(const char*, const char*) {
  ++unsupportedCalls;
  errno = unsupportedErrno;
  return -1;
}
// The plain rename, counting the calls: only the placeholder way uses it.
int plainCalls = 0;
int countedRename(const char* from, const char* to) {
  ++plainCalls;
  return ::rename(from, to);
}
// Resets both counts as well as choosing the error, so build the calls anew for each renamer:
// counts left from an earlier pass would spoil the checks on them.
RenameCalls withoutExclusive(int errnum = EINVAL) {
  unsupportedCalls = 0;
  unsupportedErrno = errnum;
  plainCalls = 0;
  return {exclusiveUnsupported, countedRename};
}
// The real exclusive rename with a counted plain one, so that plainCalls staying 0 proves the
// placeholder way was not taken.
RenameCalls systemCounted() {
  plainCalls = 0;
  return {systemRenameCalls().exclusive, countedRename};
}

// Covers four combinations: either way of renaming, with a file or a folder as the source. Each
// gets a fresh folder and a fresh renamer, because a renamer remembers that its volume refused the
// exclusive rename.
TEST(NoReplaceRenamer, NeverReplacesAnythingWithOrWithoutExclusiveRename) {
  for (bool exclusive : {true, false}) {
    for (bool folder : {false, true}) {
      SCOPED_TRACE(std::string(exclusive ? "exclusive rename" : "placeholders") +
                   (folder ? ", folder" : ", file"));
      TempDir dir;
      if (folder) {
        ASSERT_FALSE(makeFolder(dir / "from", 0700));
        writeFile(dir / "from/inner", "new");
      } else {
        writeFile(dir / "from", "new");
      }
      // The four taken names differ in how a careless rename would treat them. rename(2) silently
      // replaces a file with a file and an empty folder with a folder, so those two would be lost
      // without an error.
      writeFile(dir / "file", "old");
      ASSERT_FALSE(makeFolder(dir / "empty folder", 0755));
      ASSERT_FALSE(makeFolder(dir / "folder", 0755));
      writeFile(dir / "folder/kept", "old");
      // A dangling link still occupies its name, although a check that follows links would report
      // nothing there.
      ASSERT_EQ(symlink("nowhere", (dir / "dangling").c_str()), 0);
      NoReplaceRenamer renamer(exclusive ? systemCounted() : withoutExclusive());
      for (const char* taken : {"file", "empty folder", "folder", "dangling"}) {
        RenameOutcome out = renamer.rename(dir / "from", dir / taken);
        EXPECT_EQ(out.kind, RenameOutcome::taken) << taken << ": " << out.err.text();
        EXPECT_TRUE(out.err.alreadyExists()) << taken << ": " << out.err.text();
      }
      EXPECT_EQ(readFile(dir / "file"), "old");
      // If a source folder had replaced this one, "inner" would be listed here.
      EXPECT_TRUE(readFolder(dir / "empty folder").value().empty());
      EXPECT_EQ(readFile(dir / "folder/kept"), "old");
      EXPECT_EQ(linkStatus(dir / "dangling").value().mode.kinds, FileMode::symlink);

      // The same renamer goes on after four refusals: a taken name ends neither the series nor its
      // usefulness for the next name.
      ASSERT_EQ(renamer.rename(dir / "from", dir / "free").kind, RenameOutcome::moved);
      EXPECT_EQ(readFile(folder ? dir / "free/inner" : dir / "free"), "new");
      EXPECT_TRUE(linkStatus(dir / "from").error().notExist());
      // Placeholders only where the volume cannot rename exclusively.
      EXPECT_EQ(plainCalls > 0, !exclusive);
      if (!exclusive) {
        // Five renames were asked for, four taken and one moved, yet the exclusive call ran once:
        // the renamer stays with placeholders after the first refusal.
        EXPECT_EQ(unsupportedCalls, 1) << "the first answer is remembered";
      }
    }
  }
}

TEST(NoReplaceRenamer, FallsBackOnlyWhenTheVolumeCannotRenameExclusively) {
  // On Linux ENOTSUP and EOPNOTSUPP are the same number, so one case simply runs twice there; on
  // macOS they differ and both need to be recognised.
  for (int errnum : {ENOTSUP, EOPNOTSUPP, EINVAL, ENOSYS}) {
    TempDir dir;
    writeFile(dir / "from", "new");
    NoReplaceRenamer renamer(withoutExclusive(errnum));
    EXPECT_EQ(renamer.rename(dir / "from", dir / "to").kind, RenameOutcome::moved) << errnum;
    EXPECT_EQ(readFile(dir / "to"), "new");
  }
  TempDir dir;
  writeFile(dir / "from", "new");
  // EACCES says nothing about what the volume supports, so it must come back as a failure instead
  // of switching to placeholders.
  NoReplaceRenamer renamer(withoutExclusive(EACCES));
  const RenameOutcome refused = renamer.rename(dir / "from", dir / "to");
  EXPECT_EQ(refused.kind, RenameOutcome::failed);
  EXPECT_EQ(refused.err.text(), "permission denied");
  EXPECT_EQ(plainCalls, 0) << "no placeholder after a refusal";
  EXPECT_TRUE(linkStatus(dir / "to").error().notExist());
}

// The error for failingPlain, set before each rename, since a plain function pointer can carry no
// value of its own.
int failingPlainErrno = EIO;
int failingPlain(const char*, const char*) {
  errno = failingPlainErrno;
  return -1;
}

// Makes the exclusive rename unsupported and the plain one fail, so each pass creates a
// placeholder and then has to take it away again, an empty file or an empty folder depending on
// the source.
TEST(NoReplaceRenamer, AFailedRenameOverThePlaceholderRemovesItAndReportsTheRename) {
  const struct {
    int errnum;
    const char* text;
  } failures[] = {
      {EIO, "input/output error"}, {EACCES, "permission denied"}, {EEXIST, "file exists"}};
  for (bool folder : {false, true}) {
    for (const auto& failure : failures) {
      TempDir dir;
      if (folder) {
        ASSERT_FALSE(makeFolder(dir / "from", 0700));
      } else {
        writeFile(dir / "from", "new");
      }
      failingPlainErrno = failure.errnum;
      RenameCalls calls = withoutExclusive();
      // Replaces the counting rename, so plainCalls stays 0 here and says nothing about the way
      // taken.
      calls.plain = failingPlain;
      NoReplaceRenamer renamer(calls);
      const RenameOutcome out = renamer.rename(dir / "from", dir / "to");
      // The text is the bare reason without an operation or path in front.
      EXPECT_EQ(out.err.text(), failure.text);
      EXPECT_EQ(out.err.code(), ErrorCode::system) << "the failure keeps its kind";
      // A volume that will not rename over the placeholder would refuse every
      // further name too, so even EEXIST must end the series.
      EXPECT_EQ(out.kind, RenameOutcome::failed);
      EXPECT_TRUE(linkStatus(dir / "to").error().notExist()) << "placeholder left behind";
      // The source must survive a failed move; otherwise cleaning up the placeholder would cost
      // the user the entry itself.
      EXPECT_FALSE(linkStatus(dir / "from").error());
    }
  }
}

// A tree deeper than the descriptors the process may open.
TEST(RemoveAll, RemovesATreeDeeperThanTheDescriptorLimit) {
  TempDir outside;
  writeFile(outside / "keep", "precious");
  TempDir dir;
  std::string path = dir / "top";
  ASSERT_FALSE(makeFolder(path, 0700));
  // Each level holds a file, an empty folder and the next level, so the removal has to come back
  // to every folder after going deeper. The levels add 600 bytes to the path (300 times "/d"),
  // which lets this setup work by whole path.
  for (int depth = 0; depth < 300; ++depth) {
    writeFile(path + "/f", "x");
    ASSERT_FALSE(makeFolder(path + "/empty", 0700));
    path += "/d";
    ASSERT_FALSE(makeFolder(path, 0700));
  }
  // Placed at the very bottom, so the link is met when the walk is far deeper than the 32
  // descriptors allowed below.
  ASSERT_EQ(symlink(outside.path().c_str(), (path + "/link").c_str()), 0);
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  struct rlimit low = saved;
  low.rlim_cur = 32;  // stdio, the test runner and the sanitizers need some
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  removeAll(dir / "top");
  // Restored before the checks, which need descriptors themselves. Only the soft limit was
  // lowered, so an unprivileged process may raise it again.
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_TRUE(linkStatus(dir / "top").error().notExist());
  EXPECT_EQ(readFile(outside / "keep"), "precious");
}

// A job that failed for want of descriptors still leaves no staging folder:
// with a single descriptor free, the removal goes on by path.
TEST(RemoveAll, RemovesATreeWithOneDescriptorFree) {
  TempDir dir;
  ASSERT_FALSE(makeFolders(dir / "top/a/b", 0700));
  writeFile(dir / "top/f", "x");
  writeFile(dir / "top/a/b/g", "y");
  // The way by path must remove this link itself; following it would start deleting from the root
  // folder.
  ASSERT_EQ(symlink("/", (dir / "top/a/link").c_str()), 0);
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  struct rlimit low = saved;
  // Small enough that using up the free descriptors takes few opens.
  low.rlim_cur = 64;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  // Filled until one number below the limit is free. With 6 descriptors in use, 58 of the 64 are
  // free and 57 get opened. Asking freeDescriptors for 2 is enough to tell one from more than one.
  std::vector<int> taken;
  while (freeDescriptors(2) > 1) taken.push_back(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  removeAll(dir / "top");
  for (const int fd : taken) ::close(fd);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_TRUE(linkStatus(dir / "top").error().notExist());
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
  // A missing path must be harmless, since removeAll returns nothing that could tell a caller
  // about it.
  removeAll(dir / "a");  // already gone: nothing to report
}

// What removeAll's hook does when it meets `trigger`: a plain function, so
// it reads its orders from here.
std::string trigger;
// Set back to null once it has run, which also lets a test prove that its change really happened
// during the removal.
void (*onTrigger)() = nullptr;
void act(const char* name) {
  if (name == trigger && onTrigger != nullptr) {
    onTrigger();
    onTrigger = nullptr;  // once
  }
}
// The actions given to onTrigger cannot capture a local TempDir, so they find its path here; set
// it before calling removeAll.
std::string base;  // the test's folder

// A folder swapped after it was examined, for a link to the outside or for
// another folder, is neither followed nor emptied.
TEST(RemoveAll, LeavesAFolderSwappedMidRemovalAlone) {
  for (bool link : {true, false}) {
    SCOPED_TRACE(link ? "link" : "other folder");
    TempDir outside;
    writeFile(outside / "keep", "precious");
    TempDir dir;
    base = dir.path();
    ASSERT_FALSE(makeFolders(dir / "a/sub", 0700));
    writeFile(dir / "a/sub/inner", "x");
    trigger = "sub";
    // Static so that the lambda without captures can use it, and assigned separately because an
    // initialiser would run only in the first of the two passes.
    static std::string outsidePath;
    outsidePath = outside.path();
    // The unary plus turns each lambda into a function pointer, giving both branches of the
    // conditional one type. A failed ASSERT inside leaves only the lambda; act still clears
    // onTrigger.
    onTrigger = link ? +[] {
      ASSERT_EQ(::rename((base + "/a/sub").c_str(), (base + "/moved").c_str()), 0);
      ASSERT_EQ(symlink(outsidePath.c_str(), (base + "/a/sub").c_str()), 0);
    }
                     : +[] {
                         ASSERT_EQ(::rename((base + "/a/sub").c_str(), (base + "/moved").c_str()), 0);
                         ASSERT_FALSE(makeFolder(base + "/a/sub", 0700));
                         writeFile(base + "/a/sub/other", "theirs");
                       };
    // The hook runs after "sub" was examined and before it is acted on, so the swap falls exactly
    // between the check and the use.
    removeAll(dir / "a", act);
    EXPECT_EQ(onTrigger, nullptr) << "the swap never happened";
    EXPECT_EQ(readFile(outside / "keep"), "precious");
    // The folder that was examined now lives elsewhere, and its content must not be removed there
    // either.
    EXPECT_EQ(readFile(dir / "moved/inner"), "x");
    if (!link) {
      EXPECT_EQ(readFile(dir / "a/sub/other"), "theirs");
    }
  }
}

// A folder moved elsewhere while it is being emptied: the removal stops
// instead of climbing into its new parent.
TEST(RemoveAll, StopsWhenAFolderIsMovedAwayMidRemoval) {
  TempDir dir;
  base = dir.path();
  ASSERT_FALSE(makeFolders(dir / "a/deep/x", 0700));
  writeFile(dir / "a/deep/x/f", "x");
  ASSERT_FALSE(makeFolder(dir / "elsewhere", 0700));
  writeFile(dir / "elsewhere/keep", "precious");
  // Fires while the walk is inside x, two levels below "a". Moving "deep" at that moment leaves
  // x's parent the same but makes "elsewhere" the parent of "deep", so a climb by ".." would end
  // up beside "keep".
  trigger = "f";
  onTrigger = [] {
    ASSERT_EQ(::rename((base + "/a/deep").c_str(), (base + "/elsewhere/deep").c_str()), 0);
  };
  removeAll(dir / "a", act);
  EXPECT_EQ(onTrigger, nullptr) << "the move never happened";
  EXPECT_EQ(readFile(dir / "elsewhere/keep"), "precious");
  // Only the folder itself is checked: what was inside it may already have been removed before the
  // walk noticed the move.
  Result<FileStatus> moved = linkStatus(dir / "elsewhere/deep");
  ASSERT_TRUE(moved.ok()) << "the moved folder was removed from its new parent";
  EXPECT_TRUE(moved.value().mode.isFolder());
}

TEST(MakeFolders, CreatesMissingParentsAndRefusesAFileInTheWay) {
  TempDir dir;
  // The trailing slash must not count as one more, empty folder name. The next call finds
  // everything present and succeeds without creating anything.
  EXPECT_FALSE(makeFolders(dir / "x/y/z/", 0700));
  EXPECT_FALSE(makeFolders(dir / "x/y", 0700));
  Result<FileStatus> st = linkStatus(dir / "x/y/z");
  ASSERT_TRUE(st.ok());
  EXPECT_TRUE(st.value().mode.isFolder());
  writeFile(dir / "f", "");
  // The message names the file that blocks the way, not the longer path that was asked for.
  EXPECT_EQ(makeFolders(dir / "f/g", 0700).text(), "mkdir " + (dir / "f") + ": not a directory");
}

TEST(SetModified, RestoresNanoseconds) {
  TempDir dir;
  writeFile(dir / "f", "");
  // Uses all nine digits, so a time cut to microseconds (123456000) would fail the comparison.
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
  ASSERT_FALSE(
      created.value().write(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>("abc"), 3)));
  ASSERT_FALSE(created.value().close());
  Result<File> again = File::createExclusive(dir / "f", 0600);
  EXPECT_TRUE(again.error().alreadyExists());
  EXPECT_EQ(again.error().text(), "open " + (dir / "f") + ": file exists");

  Result<File> opened = File::openRead(dir / "f");
  ASSERT_TRUE(opened.ok());
  uint8_t buf[8];
  // Asks for two bytes at offset 1 of "abc" and gets "bc". A filled buffer is no end of file, even
  // though the read stops at the last byte.
  ReadResult r = opened.value().readAt(std::span(buf, 2), 1);
  EXPECT_EQ(r.n, 2u);
  EXPECT_FALSE(r.err);
  // With room for eight bytes the same offset yields two bytes and the end in one result, so
  // callers must use r.n before they look at r.err.
  r = opened.value().readAt(buf, 1);
  EXPECT_EQ(r.n, 2u);
  EXPECT_TRUE(r.err.isEof());
  // Still gets all three bytes from the start, because the positional reads did not move the file
  // offset.
  r = opened.value().read(buf);
  EXPECT_EQ(r.n, 3u);
  EXPECT_TRUE(opened.value().read(buf).err.isEof());
}

// The status given is the opened file's own, whatever the path held when
// it was examined; a final link is refused and a named pipe opens at once.
TEST(File, OpenReadNoFollowGivesTheStatusOfWhatItOpened) {
  TempDir dir;
  writeFile(dir / "f", "abc");
  Result<std::pair<File, FileStatus>> opened = File::openReadNoFollow(dir / "f");
  ASSERT_TRUE(opened.ok());
  EXPECT_TRUE(opened.value().second.mode.isRegular());
  EXPECT_EQ(opened.value().second.size, 3u);
  EXPECT_EQ(opened.value().second.inode, linkStatus(dir / "f").value().inode);
  uint8_t buf[8];
  EXPECT_EQ(opened.value().first.read(buf).n, 3u);

  // The target exists, so the refusal comes from the link itself and not from a missing file.
  ASSERT_EQ(symlink("f", (dir / "link").c_str()), 0);
  EXPECT_EQ(File::openReadNoFollow(dir / "link").error().text(),
            "open " + (dir / "link") + ": too many levels of symbolic links");

  // No writer ever opens this pipe, so an ordinary blocking open for reading would hang the test
  // here.
  ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
  Result<std::pair<File, FileStatus>> pipe = File::openReadNoFollow(dir / "pipe");
  ASSERT_TRUE(pipe.ok());
  EXPECT_EQ(pipe.value().second.mode.kinds, FileMode::namedPipe);
}

TEST(ReadFolder, ListsNamesAndReportsOpenFailures) {
  TempDir dir;
  writeFile(dir / "b", "");
  writeFile(dir / "a", "");
  Result<std::vector<std::string>> names = readFolder(dir.path());
  ASSERT_TRUE(names.ok());
  // Only the number of names is checked, as their order is not promised.
  EXPECT_EQ(names.value().size(), 2u);
  EXPECT_EQ(readFolder(dir / "none").error().text(),
            "open " + (dir / "none") + ": no such file or directory");
}

// A descriptor open for reading that holds `bytes` and then ends.
int pipeHolding(std::string_view bytes) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  // Written before anybody reads, which works only while the bytes fit in the pipe's buffer; the
  // longest use is 1,025 bytes.
  EXPECT_EQ(write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  // With the last write end closed, a reader reaches end of file after the bytes instead of
  // waiting for more.
  close(fds[1]);
  return fds[0];
}

TEST(PasswordDescriptor, ReadsExactlyTheBytesGivenAndClosesTheDescriptor) {
  Result<std::optional<Secret>> none = passwordFromDescriptor(nullptr, CancelToken());
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none.value().has_value());

  // An empty password is a value, unlike an unset variable. The explicit length carries the second
  // string past its NUL, and the third is exactly as long as allowed.
  for (std::string bytes :
       {std::string(""), std::string("pa\0ss\n \xea\xb0\x80", 9), std::string(kMaxPassword, 'x')}) {
    const int fd = pipeHolding(bytes);
    // Also catches the -1 of a failed pipe; numbers below 3 would be refused as a descriptor.
    ASSERT_GE(fd, 3);
    Result<std::optional<Secret>> got =
        passwordFromDescriptor(std::to_string(fd).c_str(), CancelToken());
    ASSERT_TRUE(got.ok()) << got.error().text();
    ASSERT_TRUE(got.value().has_value());
    EXPECT_EQ(got.value()->view(), bytes);
    // F_GETFD fails on a closed number. Checked at once, before another open could reuse it.
    EXPECT_EQ(fcntl(fd, F_GETFD), -1) << "left open";
  }
}

TEST(PasswordDescriptor, RefusesWhatItCannotRead) {
  // One byte over the limit, the shortest password that must be refused.
  const int tooLong = pipeHolding(std::string(kMaxPassword + 1, 'x'));
  int writeOnly[2];
  ASSERT_EQ(pipe(writeOnly), 0);
  close(writeOnly[0]);
  const std::string tooLongFd = std::to_string(tooLong);
  const std::string writeFd = std::to_string(writeOnly[1]);
  // The first five values are refused as text and the message quotes the variable: empty, no
  // number, below 3, a sign, too large for an int. The others are well-formed numbers, so the
  // message names the descriptor and what went wrong with it, without the bytes read.
  const struct {
    std::string value;
    std::string text;
  } cases[] = {
      {"", "암호를 읽을 수 없습니다 (QUORVEL_PASSWORD_FD=)"},
      {"two", "암호를 읽을 수 없습니다 (QUORVEL_PASSWORD_FD=two)"},
      {"2", "암호를 읽을 수 없습니다 (QUORVEL_PASSWORD_FD=2)"},
      {"+5", "암호를 읽을 수 없습니다 (QUORVEL_PASSWORD_FD=+5)"},
      {"99999999999", "암호를 읽을 수 없습니다 (QUORVEL_PASSWORD_FD=99999999999)"},
      {"987", "암호를 읽을 수 없습니다 (descriptor 987: bad file descriptor)"},
      {writeFd, "암호를 읽을 수 없습니다 (descriptor " + writeFd + ": bad file descriptor)"},
      {tooLongFd, "암호를 읽을 수 없습니다 (descriptor " + tooLongFd + ": more than 1024 bytes)"},
  };
  for (const auto& c : cases) {
    Result<std::optional<Secret>> got = passwordFromDescriptor(c.value.c_str(), CancelToken());
    ASSERT_FALSE(got.ok()) << c.value;
    EXPECT_EQ(got.error().text(), c.text);
  }
  // Found open, they are closed all the same.
  EXPECT_EQ(fcntl(tooLong, F_GETFD), -1);
  EXPECT_EQ(fcntl(writeOnly[1], F_GETFD), -1);
}

TEST(FreeSpace, AVolumeTellsItsRoomAndAMissingPathNothing) {
  TempDir dir;
  const std::optional<uint64_t> free = freeSpace(dir.path());
  ASSERT_TRUE(free);
  EXPECT_GT(*free, 0u);
  // Nothing, not 0: a caller must be able to tell an unknown amount of room from a full volume.
  EXPECT_FALSE(freeSpace(dir / "missing/below"));
}

// A front end that keeps the pipe's write end open must not hold the job
// past SIGINT, and the status channel's descriptor is never taken for the
// password (read to its end and closed, its number would go to the next file
// opened, and the status lines into it).
TEST(PasswordDescriptor, AWaitEndsOnCancellationAndTheStatusDescriptorIsNotTaken) {
  int open[2];
  ASSERT_EQ(pipe(open), 0);
  CancelToken cancelled;
  // Cancelled before the call. The pipe is empty and its write end stays open, so neither bytes
  // nor end of file could end the wait.
  cancelled.cancel();
  Result<std::optional<Secret>> got =
      passwordFromDescriptor(std::to_string(open[0]).c_str(), cancelled);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().code(), ErrorCode::canceled);
  EXPECT_EQ(fcntl(open[0], F_GETFD), -1) << "left open";
  close(open[1]);

  const int status = pipeHolding("pw");
  // The same number serves as password and status descriptor, and must be refused before it is
  // touched.
  got = passwordFromDescriptor(std::to_string(status).c_str(), CancelToken(), status);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().text(),
            "QUORVEL_PASSWORD_FD와 QUORVEL_STATUS_FD는 서로 다른 파일 서술자여야 "
            "합니다 (" +
                std::to_string(status) + ")");
  EXPECT_NE(fcntl(status, F_GETFD), -1) << "closed";
  char byte = 0;
  // One byte still arrives, so the pipe was not drained; a drained one would give 0, its write end
  // being closed.
  EXPECT_EQ(read(status, &byte, 1), 1) << "read";
  close(status);
}

// Waiting threads see the cancellation within a slice of the wait.
TEST(PasswordDescriptorParallel, ACancellationFromAnotherThreadEndsTheWait) {
  int open[2];
  ASSERT_EQ(pipe(open), 0);
  CancelToken token;
  std::thread canceller([&] {
    // Gives the main thread time to start waiting, so the cancellation normally arrives during the
    // wait and not before it.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    token.cancel();
  });
  Result<std::optional<Secret>> got =
      passwordFromDescriptor(std::to_string(open[0]).c_str(), token);
  // Joined before the assertions: an ASSERT that returned early would destroy a running
  // std::thread and end the whole process.
  canceller.join();
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().code(), ErrorCode::canceled);
  close(open[1]);
}

#if defined(__linux__)
// A process limited to some cores (a container, `taskset`) runs a worker per
// core it may use, not per core of the machine.
TEST(WorkerCount, FollowsTheCoresTheProcessMayRunOn) {
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  // Compared before any limit is set, so a difference means the count does not follow the affinity
  // mask and the test has nothing to check.
  if (workerCount() != static_cast<unsigned>(CPU_COUNT(&all))) {
    GTEST_SKIP() << "this build fixes the worker count";
  }
  cpu_set_t two;
  CPU_ZERO(&two);
  // Picks the first two cores from the allowed set, whose numbers need not start at 0: from cores
  // 3, 5 and 7 it takes 3 and 5.
  for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu) {
    if (CPU_ISSET(cpu, &all)) {
      CPU_SET(cpu, &two);
      ++taken;
    }
  }
  // Stays 0 if the affinity cannot be set, which then fails the comparison below.
  unsigned seen = 0;
  // On a thread of its own, so that no other test runs with the limit.
  std::thread([&] {
    // A pid of 0 means the calling thread, so the limit goes away with it.
    if (sched_setaffinity(0, sizeof two, &two) == 0) seen = workerCount();
  }).join();
  // Counts the set instead of expecting 2, since a process allowed a single core gets a set of
  // one.
  EXPECT_EQ(seen, static_cast<unsigned>(CPU_COUNT(&two)));
}
#endif

}  // namespace
}  // namespace quorvel
