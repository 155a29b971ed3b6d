#include "platform/platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#if defined(__APPLE__)
#include <sys/mount.h>
#else
#include <sys/statvfs.h>
#endif
#if defined(__APPLE__)
// libSystem exports these, but the macOS headers bundled with the cross
// compiler lack <sys/xattr.h>; the signatures are macOS's own.
extern "C" {
ssize_t fgetxattr(int fd, const char* name, void* value, size_t size, uint32_t position,
                  int options);
int fsetxattr(int fd, const char* name, const void* value, size_t size, uint32_t position,
              int options);
}
#else
#include <sys/xattr.h>
#endif
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <string_view>
#include <utility>

#include "base/cancel.h"
#include "base/messages.h"
#include "platform/descriptor.h"

namespace quorvel {
namespace {

// The calls and fields that differ between the two systems.
#if defined(__APPLE__)
int renameNoReplace(const char* from, const char* to) { return renamex_np(from, to, RENAME_EXCL); }
// macOS keeps ENOTSUP and EOPNOTSUPP apart; either means "not on this volume".
bool renameUnsupported(int errnum) {
  return errnum == ENOTSUP || errnum == EOPNOTSUPP || errnum == EINVAL || errnum == ENOSYS;
}
Timestamp modifiedOf(const struct stat& st) {
  return {st.st_mtimespec.tv_sec, static_cast<int32_t>(st.st_mtimespec.tv_nsec)};
}
#elif defined(__linux__)
int renameNoReplace(const char* from, const char* to) {
  return renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}
// File systems without the flag answer EINVAL (FUSE, some network ones);
// ENOTSUP is EOPNOTSUPP here.
bool renameUnsupported(int errnum) {
  return errnum == ENOTSUP || errnum == EINVAL || errnum == ENOSYS;
}
Timestamp modifiedOf(const struct stat& st) {
  return {st.st_mtim.tv_sec, static_cast<int32_t>(st.st_mtim.tv_nsec)};
}
#else
#error "quorvel builds for macOS and Linux only"
#endif

// Extended attributes. macOS's calls take a position (resource forks only)
// and options; a descriptor needs no XATTR_NOFOLLOW.
#if defined(__APPLE__)
ssize_t getAttribute(int fd, const char* name, void* value, size_t size) {
  return ::fgetxattr(fd, name, value, size, 0, 0);
}
int setAttribute(int fd, const char* name, const void* value, size_t size) {
  return ::fsetxattr(fd, name, value, size, 0, 0);
}
bool attributeMissing(int errnum) { return errnum == ENOATTR; }
bool attributesUnsupported(int errnum) { return errnum == ENOTSUP || errnum == EOPNOTSUPP; }
#else
ssize_t getAttribute(int fd, const char* name, void* value, size_t size) {
  return ::fgetxattr(fd, name, value, size);
}
int setAttribute(int fd, const char* name, const void* value, size_t size) {
  return ::fsetxattr(fd, name, value, size, 0);
}
bool attributeMissing(int errnum) { return errnum == ENODATA; }
bool attributesUnsupported(int errnum) { return errnum == ENOTSUP; }
#endif

// Puts `mark` on the open file or folder `fd`; failures name `path`.
Error setMark(int fd, const std::string& path, const Quarantine& mark) {
  if (!mark) return {};
  while (setAttribute(fd, kQuarantineAttribute, mark->data(), mark->size()) != 0) {
    if (errno == EINTR) continue;
    // A volume without extended attributes cannot carry the mark at all.
    if (attributesUnsupported(errno)) return {};
    return Error::system("setxattr", path, errno);
  }
  return {};
}

// Marks the folder just made as `name` in `dirFd`: opened without following
// a link in its place, and only as a folder; failures name `path`.
Error markFolder(int dirFd, const std::string& name, const std::string& path,
                 const Quarantine& mark) {
  if (!mark) return {};
  int fd;
  do {
    fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Error::system("open", path, errno);
  Error err = setMark(fd, path, mark);
  ::close(fd);
  return err;
}

Error markFolder(const std::string& path, const Quarantine& mark) {
  return markFolder(AT_FDCWD, path, path, mark);
}

// macOS refuses a single read or write of more than INT_MAX bytes, so larger
// buffers go through in pieces of at most 1 GiB.
constexpr size_t kMaxTransfer = size_t{1} << 30;

FileStatus statusOf(const struct stat& st) {
  FileStatus out;
  switch (st.st_mode & S_IFMT) {
    case S_IFREG: break;
    case S_IFDIR: out.mode.kinds = FileMode::folder; break;
    case S_IFLNK: out.mode.kinds = FileMode::symlink; break;
    case S_IFIFO: out.mode.kinds = FileMode::namedPipe; break;
    case S_IFSOCK: out.mode.kinds = FileMode::socket; break;
    case S_IFBLK: out.mode.kinds = FileMode::device; break;
    case S_IFCHR: out.mode.kinds = FileMode::device | FileMode::charDevice; break;
    default: out.mode.kinds = FileMode::irregular; break;
  }
  out.mode.bits = st.st_mode & 07777;
  out.size = static_cast<uint64_t>(st.st_size);
  out.modified = modifiedOf(st);
  out.device = static_cast<uint64_t>(st.st_dev);
  out.inode = static_cast<uint64_t>(st.st_ino);
  return out;
}

// The names in the folder open as `dirFd`, except "." and "..", unsorted.
// Takes over `dirFd` and closes it; failures name `path`.
Result<std::vector<std::string>> readNames(int dirFd, const std::string& path) {
  DIR* dir = fdopendir(dirFd);
  if (dir == nullptr) {
    Error err = Error::system("fdopendir", path, errno);
    ::close(dirFd);
    return err;
  }
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    struct dirent* entry = readdir(dir);
    if (entry == nullptr) {
      if (errno != 0) {
        Error err = Error::system("readdir", path, errno);
        closedir(dir);
        return err;
      }
      break;
    }
    const char* name = entry->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    names.emplace_back(name);
  }
  closedir(dir);
  return names;
}

// One folder on the removal's way down: the names it held when it was read,
// the next one to handle, and its identity, checked on the way back up.
struct RemovalLevel {
  std::vector<std::string> names;
  size_t next = 0;
  dev_t device = 0;
  ino_t inode = 0;
};

// Reads all names of the folder open as `dirFd` before the first removal:
// removing entries while a folder is being read can make readdir skip others
// (seen on macOS file systems), which would leave the folder behind.
RemovalLevel readLevel(int dirFd, const struct stat& st, bool& shortOfDescriptors) {
  RemovalLevel level;
  level.device = st.st_dev;
  level.inode = st.st_ino;
  int readFd = ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
  if (readFd < 0 && (errno == EMFILE || errno == ENFILE)) shortOfDescriptors = true;
  if (readFd >= 0) {
    Result<std::vector<std::string>> read = readNames(readFd, "");
    if (read.ok()) level.names = std::move(read.value());
  }
  return level;
}

// Removes everything inside the open folder `rootFd`, then closes it. Only the
// folder being emptied is held open: the removal goes down by opening a child
// relative to it and closing the parent, and back up by opening ".." and
// checking that it is the folder it came from. So at most three descriptors
// are open (that folder, its reading copy, the next one) at any depth. True
// when a folder could not be read or entered for want of a descriptor.
bool removeContents(int rootFd, void (*examined)(const char*)) {
  bool shortOfDescriptors = false;
  struct stat st;
  if (::fstat(rootFd, &st) != 0) {
    ::close(rootFd);
    return shortOfDescriptors;
  }
  std::vector<RemovalLevel> levels;
  levels.push_back(readLevel(rootFd, st, shortOfDescriptors));
  int fd = rootFd;
  for (;;) {
    RemovalLevel& level = levels.back();
    if (level.next < level.names.size()) {
      const char* name = level.names[level.next++].c_str();
      if (fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (examined != nullptr) examined(name);
      if (!S_ISDIR(st.st_mode)) {
        unlinkat(fd, name, 0);
        continue;
      }
      int child = openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      struct stat childSt;
      if (child >= 0 && ::fstat(child, &childSt) == 0 && childSt.st_dev == st.st_dev &&
          childSt.st_ino == st.st_ino) {
        ::close(fd);
        fd = child;
        levels.push_back(readLevel(fd, childSt, shortOfDescriptors));
        continue;
      }
      if (child < 0 && (errno == EMFILE || errno == ENFILE)) shortOfDescriptors = true;
      // Unreadable, or swapped since it was examined: its contents stay.
      if (child >= 0) ::close(child);
      unlinkat(fd, name, AT_REMOVEDIR);
      continue;
    }
    if (levels.size() == 1) break;
    // This folder is done: go back up and remove it from its parent.
    int parent = openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0 && (errno == EMFILE || errno == ENFILE)) shortOfDescriptors = true;
    ::close(fd);
    levels.pop_back();
    const RemovalLevel& up = levels.back();
    if (parent < 0) return shortOfDescriptors;
    if (::fstat(parent, &st) != 0 || st.st_dev != up.device || st.st_ino != up.inode) {
      // Moved away meanwhile: ".." is not the folder we came from.
      ::close(parent);
      return shortOfDescriptors;
    }
    fd = parent;
    unlinkat(fd, up.names[up.next - 1].c_str(), AT_REMOVEDIR);
  }
  ::close(fd);
  return shortOfDescriptors;
}

// Claims `to` with an empty folder or an empty file, created exclusively.
// 0 or -1 with errno, like the system calls.
int claimPlaceholder(bool folder, const char* to) {
  if (folder) {
    int rc;
    do {
      rc = ::mkdir(to, 0700);
    } while (rc != 0 && errno == EINTR);
    return rc;
  }
  int fd;
  do {
    fd = ::open(to, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  ::close(fd);
  return 0;
}

}  // namespace

#if defined(__APPLE__)
const char* const kQuarantineAttribute = "com.apple.quarantine";
#else
const char* const kQuarantineAttribute = "user.com.apple.quarantine";
#endif

Result<FileStatus> linkStatus(const std::string& path) {
  return Folder::current().linkStatus(path, path);
}

Result<FileStatus> followStatus(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return Error::system("stat", path, errno);
  return statusOf(st);
}

Error makeFolder(const std::string& path, uint32_t mode, const Quarantine& mark) {
  return Folder::current().makeFolder(path, path, mode, mark);
}

Error makeFolders(const std::string& path, uint32_t mode, const Quarantine& mark) {
  Result<FileStatus> st = followStatus(path);
  if (st.ok()) {
    if (st.value().mode.isFolder()) return {};
    return Error::system("mkdir", path, ENOTDIR);
  }
  size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;
  size_t slash = path.rfind('/', end - 1);
  if (slash != std::string::npos && slash > 0) {
    if (Error err = makeFolders(path.substr(0, slash), mode, mark)) return err;
  }
  static const Quarantine unmarked;  // named: a temporary here trips a false GCC 12 warning
  if (Error err = makeFolder(path, mode, unmarked)) {
    // Someone may have made it meanwhile; a folder there is what we wanted.
    Result<FileStatus> again = linkStatus(path);
    if (again.ok() && again.value().mode.isFolder()) return {};
    return err;
  }
  return markFolder(path, mark);
}

RenameCalls systemRenameCalls() { return {renameNoReplace, ::rename}; }

namespace {

// The outcome of a call that claims `to`: taken when something is there.
RenameOutcome claimFailed(int errnum) {
  Error err = Error::reason(errnum);
  return {err.alreadyExists() ? RenameOutcome::taken : RenameOutcome::failed, std::move(err)};
}

}  // namespace

RenameOutcome NoReplaceRenamer::rename(const std::string& from, const std::string& to) {
  if (placeholders_) return renameOverPlaceholder(from, to);
  if (calls_.exclusive(from.c_str(), to.c_str()) == 0) return {};
  const int errnum = errno;
  if (!renameUnsupported(errnum)) return claimFailed(errnum);
  // Not on this volume; asking again would only repeat the answer.
  placeholders_ = true;
  return renameOverPlaceholder(from, to);
}

RenameOutcome NoReplaceRenamer::renameOverPlaceholder(const std::string& from,
                                                      const std::string& to) {
  struct stat st;
  if (::lstat(from.c_str(), &st) != 0) return {RenameOutcome::failed, Error::reason(errno)};
  const bool folder = S_ISDIR(st.st_mode);
  if (claimPlaceholder(folder, to.c_str()) != 0) return claimFailed(errno);
  // A file renamed over a file replaces it, and a folder over an empty
  // folder; so only our own placeholder is replaced, unless another program
  // deletes it and puts its own entry there first.
  if (calls_.plain(from.c_str(), to.c_str()) == 0) return {};
  const int errnum = errno;
  // rmdir removes only an empty folder: never anything another program may
  // have put in place of the placeholder.
  if (folder) {
    ::rmdir(to.c_str());
  } else {
    ::unlink(to.c_str());
  }
  // Never taken, even for EEXIST: the placeholder held the name.
  return {RenameOutcome::failed, Error::reason(errnum)};
}

namespace {

// The removal's last resort, when removeContents could not have the two
// descriptors it needs (a job that ended on "too many open files"): by
// path, one descriptor at a time, held only while a folder's names are read.
// `identity` is the folder's status as examined; one swapped since then is
// left alone.
void removeByPath(const std::string& path, const struct stat& identity,
                  void (*examined)(const char*)) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st;
  if (::fstat(fd, &st) != 0 || st.st_dev != identity.st_dev || st.st_ino != identity.st_ino) {
    ::close(fd);
    return;
  }
  Result<std::vector<std::string>> names = readNames(fd, path);
  if (!names.ok()) return;
  for (const std::string& name : names.value()) {
    const std::string child = path + "/" + name;
    if (::lstat(child.c_str(), &st) != 0) continue;
    if (examined != nullptr) examined(name.c_str());
    if (S_ISDIR(st.st_mode)) {
      removeByPath(child, st, examined);
      ::rmdir(child.c_str());
    } else {
      ::unlink(child.c_str());
    }
  }
}

}  // namespace

void removeAll(const std::string& path, void (*examined)(const char* name)) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return;
  if (!S_ISDIR(st.st_mode)) {
    ::unlink(path.c_str());
    return;
  }
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 || !removeContents(fd, examined)) {
    ::rmdir(path.c_str());
    return;
  }
  // What is left could not be read for want of a descriptor.
  removeByPath(path, st, examined);
  ::rmdir(path.c_str());
}

Error setModified(const std::string& path, Timestamp modified) {
  return Folder::current().setModified(path, path, modified);
}

Result<std::vector<std::string>> readFolder(const std::string& path, FileStatus* opened) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Error::system("open", path, errno);
  if (opened != nullptr) {
    struct stat st;
    if (::fstat(fd, &st) != 0) {
      Error err = Error::system("stat", path, errno);
      ::close(fd);
      return err;
    }
    *opened = statusOf(st);
  }
  return readNames(fd, path);
}

size_t freeDescriptors(size_t enough) {
  struct rlimit limit;
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  const int end = limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > INT_MAX
                      ? INT_MAX
                      : static_cast<int>(limit.rlim_cur);
  size_t free = 0;
  // A new descriptor takes the lowest free number, and only numbers below
  // the limit can be given: what counts is how many of those are free.
  for (int fd = 0; fd < end && free < enough; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) ++free;
  }
  return free;
}

std::optional<uint64_t> freeSpace(const std::string& path) {
#if defined(__APPLE__)
  // statfs has 64-bit counts here; statvfs's are 32 bits wide.
  struct statfs st;
  if (::statfs(path.c_str(), &st) != 0) return std::nullopt;
  const uint64_t unit = st.f_bsize;
#else
  struct statvfs st;
  if (::statvfs(path.c_str(), &st) != 0) return std::nullopt;
  const uint64_t unit = st.f_frsize != 0 ? st.f_frsize : st.f_bsize;
#endif
  if (st.f_blocks == 0 || unit == 0) return std::nullopt;
  const uint64_t blocks = st.f_bavail;
  if (blocks > std::numeric_limits<uint64_t>::max() / unit) {
    return std::numeric_limits<uint64_t>::max();
  }
  return blocks * unit;
}

uint32_t randomUint32() {
  static std::random_device source;
  return static_cast<uint32_t>(source());
}

File::File(File&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) {
  other.fd_ = -1;
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
  }
  return *this;
}

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

Result<File> File::openRead(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Error::system("open", path, errno);
  return File(fd, path);
}

Result<std::pair<File, FileStatus>> File::openReadNoFollow(const std::string& path) {
  return Folder::current().openReadNoFollow(path, path);
}

Result<File> File::createExclusive(const std::string& path, uint32_t mode, const Quarantine& mark) {
  return Folder::current().createExclusive(path, path, mode, mark);
}

Folder::Folder(Folder&& other) noexcept : fd_(other.fd_), current_(other.current_) {
  other.fd_ = -1;
  other.current_ = false;
}

Folder& Folder::operator=(Folder&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
    current_ = std::exchange(other.current_, false);
  }
  return *this;
}

Folder::~Folder() { close(); }

void Folder::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  current_ = false;
}

const Folder& Folder::current() {
  static const Folder working = [] {
    Folder f;
    f.current_ = true;
    return f;
  }();
  return working;
}

int Folder::at() const { return current_ ? AT_FDCWD : fd_; }

Result<Folder> Folder::openFolder(const std::string& name, const std::string& path) const {
  int fd;
  do {
    fd = ::openat(at(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Error::system("open", path, errno);
  return Folder(fd);
}

Result<Folder> Folder::openParent(const std::string& path) const {
  int fd;
  do {
    fd = ::openat(at(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Error::system("open", path, errno);
  return Folder(fd);
}

Result<FileStatus> Folder::status(const std::string& path) const {
  struct stat st;
  const int rc = current_ ? ::stat(".", &st) : ::fstat(fd_, &st);
  if (rc != 0) return Error::system("stat", path, errno);
  return statusOf(st);
}

Result<FileStatus> Folder::linkStatus(const std::string& name, const std::string& path) const {
  struct stat st;
  if (::fstatat(at(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return Error::system("lstat", path, errno);
  }
  return statusOf(st);
}

Result<std::vector<std::string>> Folder::names(const std::string& path) const {
  int fd;
  do {
    fd = current_ ? ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                  : ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Error::system("open", path, errno);
  // A copy shares the reading position: start from the beginning, whoever
  // read it before.
  ::lseek(fd, 0, SEEK_SET);
  return readNames(fd, path);
}

Result<std::pair<File, FileStatus>> Folder::openReadNoFollow(const std::string& name,
                                                             const std::string& path) const {
  int fd;
  do {
    fd = ::openat(at(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Error::system("open", path, errno);
  File file(fd, path);
  struct stat st;
  if (::fstat(fd, &st) != 0) return Error::system("stat", path, errno);
  // Non-blocking served only the open. Reads of a regular file ignore it,
  // so it stays (two system calls less per file); anything else must block
  // like any read.
  if (!S_ISREG(st.st_mode)) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
      return Error::system("fcntl", path, errno);
  }
  return std::pair<File, FileStatus>(std::move(file), statusOf(st));
}

Result<File> Folder::createExclusive(const std::string& name, const std::string& path,
                                     uint32_t mode, const Quarantine& mark) const {
  int fd;
  do {
    fd = ::openat(at(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                  static_cast<mode_t>(mode));
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Error::system("open", path, errno);
  File file(fd, path);
  if (Error err = setMark(fd, path, mark)) return err;
  return file;
}

Error Folder::makeFolder(const std::string& name, const std::string& path, uint32_t mode,
                         const Quarantine& mark) const {
  while (::mkdirat(at(), name.c_str(), static_cast<mode_t>(mode)) != 0) {
    if (errno != EINTR) return Error::system("mkdir", path, errno);
  }
  return markFolder(at(), name, path, mark);
}

Result<Folder::Made> Folder::makeOrOpenFolder(const std::string& name, const std::string& path,
                                              uint32_t mode, const Quarantine& mark) const {
  bool made = true;
  while (::mkdirat(at(), name.c_str(), static_cast<mode_t>(mode)) != 0) {
    if (errno == EINTR) continue;
    if (errno != EEXIST) return Error::system("mkdir", path, errno);
    made = false;
    break;
  }
  int fd;
  do {
    fd = ::openat(at(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // A file or a link where the folder should be.
    if (errno == ENOTDIR || errno == ELOOP) return Error::system("mkdir", path, ENOTDIR);
    return Error::system("open", path, errno);
  }
  Made out{Folder(fd), {}, made};
  struct stat st;
  if (::fstat(fd, &st) != 0) return Error::system("stat", path, errno);
  out.identity = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  if (made) {
    if (Error err = setMark(fd, path, mark)) return err;
  }
  return out;
}

Error Folder::setModified(const std::string& name, const std::string& path,
                          Timestamp modified) const {
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_NOW;
  times[1].tv_sec = static_cast<time_t>(modified.sec);
  times[1].tv_nsec = modified.nsec;
  if (::utimensat(at(), name.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
    return Error::system("chtimes", path, errno);
  }
  return {};
}

Result<File> File::openDiscard() {
  static const std::string kNull = "/dev/null";
  int fd;
  do {
    fd = ::open(kNull.c_str(), O_WRONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Error::system("open", kNull, errno);
  return File(fd, kNull);
}

ReadResult File::read(std::span<uint8_t> buf) {
  if (buf.empty()) return {};
  for (;;) {
    ssize_t n = ::read(fd_, buf.data(), std::min(buf.size(), kMaxTransfer));
    if (n > 0) return {static_cast<size_t>(n), {}};
    if (n == 0) return {0, Error::eof()};
    if (errno != EINTR) return {0, Error::system("read", path_, errno)};
  }
}

ReadResult File::readAt(std::span<uint8_t> buf, uint64_t offset) const {
  // A position the file offset type cannot hold is a negative one to the
  // system, which both systems refuse with EINVAL; refused here the same way
  // before the conversion, so the outcome does not rest on it.
  if (offset > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) {
    return {0, Error::system("readat", path_, EINVAL)};
  }
  size_t got = 0;
  while (got < buf.size()) {
    ssize_t n = ::pread(fd_, buf.data() + got, std::min(buf.size() - got, kMaxTransfer),
                        static_cast<off_t>(offset + got));
    if (n > 0) {
      got += static_cast<size_t>(n);
    } else if (n == 0) {
      return {got, Error::eof()};
    } else if (errno != EINTR) {
      return {got, Error::system("readat", path_, errno)};
    }
  }
  return {got, {}};
}

Error File::write(std::span<const uint8_t> buf) {
  while (!buf.empty()) {
    ssize_t n = ::write(fd_, buf.data(), std::min(buf.size(), kMaxTransfer));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::system("write", path_, errno);
    }
    buf = buf.subspan(static_cast<size_t>(n));
  }
  return {};
}

Result<FileStatus> File::status() const {
  struct stat st;
  if (::fstat(fd_, &st) != 0) return Error::system("stat", path_, errno);
  return statusOf(st);
}

Result<uint64_t> File::size() const {
  Result<FileStatus> st = status();
  if (!st.ok()) return st.error();
  return st.value().size;
}

Result<Quarantine> File::quarantine() const {
  std::string value;
  for (;;) {
    ssize_t n = getAttribute(fd_, kQuarantineAttribute, nullptr, 0);
    if (n >= 0) {
      value.resize(static_cast<size_t>(n));
      n = getAttribute(fd_, kQuarantineAttribute, value.data(), value.size());
    }
    if (n >= 0 && static_cast<size_t>(n) <= value.size()) {
      value.resize(static_cast<size_t>(n));
      return Quarantine(std::move(value));
    }
    // ERANGE: the value grew between the two calls; ask again.
    if (n < 0 && (errno == EINTR || errno == ERANGE)) continue;
    if (n < 0 && (attributeMissing(errno) || attributesUnsupported(errno))) return Quarantine();
    return Error::system("getxattr", path_, errno);
  }
}

Error File::close() {
  if (fd_ < 0) return {};
  int fd = fd_;
  fd_ = -1;
  // Retrying close after EINTR can close a descriptor reused by another
  // thread, so it is reported as it is.
  if (::close(fd) != 0) return Error::system("close", path_, errno);
  return {};
}

}  // namespace quorvel

namespace quorvel {

Result<std::optional<Secret>> passwordFromDescriptor(const char* value, const CancelToken& token,
                                                     int statusFd) {
  if (value == nullptr) return std::optional<Secret>();
  const std::string_view text(value);
  const auto refuse = [](std::string_view what) {
    return Error::message(messages::kPasswordUnreadable, what);
  };
  const std::optional<int> fd = descriptorNumber(text);
  if (!fd) return refuse(std::string("QUORVEL_PASSWORD_FD=").append(text));
  const int descriptor = *fd;
  // Read and closed, the status channel's descriptor would be gone, and the
  // next file opened would take its number and get the status lines.
  if (descriptor == statusFd) return Error::message(messages::kSameDescriptor, text);
  const std::string where = "descriptor " + std::to_string(descriptor);
  const int flags = fcntl(descriptor, F_GETFL);
  if (flags == -1) return refuse(where + ": " + reasonText(errno));
  // A write-only end is never readable, so the wait below would not end: it
  // reads as the read call would answer.
  if ((flags & O_ACCMODE) == O_WRONLY) {
    ::close(descriptor);
    return refuse(where + ": " + reasonText(EBADF));
  }

  // One byte more than allowed tells a password that is too long.
  std::array<uint8_t, kMaxPassword + 1> buffer;
  size_t total = 0;
  int failed = 0;
  bool cancelled = false;
  while (total < buffer.size()) {
    // A writer that keeps its end open must not hold the job past SIGINT:
    // the wait is in short slices, each after a look at the token. (A signal
    // may reach another thread, so an interrupted call alone cannot tell.)
    if (token.cancelled()) {
      cancelled = true;
      break;
    }
    struct pollfd ready {};
    ready.fd = descriptor;
    ready.events = POLLIN;
    const int polled = ::poll(&ready, 1, kPasswordWaitSliceMs);
    if (polled == 0 || (polled < 0 && errno == EINTR)) continue;
    if (polled < 0) {
      failed = errno;
      break;
    }
    const ssize_t n = ::read(descriptor, buffer.data() + total, buffer.size() - total);
    if (n > 0) {
      total += static_cast<size_t>(n);
    } else if (n == 0) {
      break;
    } else if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
      failed = errno;
      break;
    }
  }
  ::close(descriptor);
  Result<std::optional<Secret>> out = std::optional<Secret>();
  if (cancelled) {
    out = Error::canceled();
  } else if (failed != 0) {
    out = refuse(where + ": " + reasonText(failed));
  } else if (total > kMaxPassword) {
    out = refuse(where + ": more than " + std::to_string(kMaxPassword) + " bytes");
  } else {
    out = std::optional<Secret>(Secret(std::span(buffer.data(), total)));
  }
  clearBytes(buffer.data(), buffer.size());
  return out;
}

Result<std::optional<Secret>> passwordFromEnvironment(const CancelToken& token, int statusFd) {
  return passwordFromDescriptor(std::getenv("QUORVEL_PASSWORD_FD"), token, statusFd);
}

}  // namespace quorvel
