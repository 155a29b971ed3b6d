#pragma once

// The one place where the program meets the operating system. Everything that
// differs between macOS and Linux (exclusive rename, stat time fields, error
// numbers) stays behind these functions.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/cancel.h"
#include "base/error.h"
#include "base/file_mode.h"
#include "base/io.h"
#include "base/secret.h"

namespace quorvel {

// Link-level or followed status of a path.
struct FileStatus {
  FileMode mode;
  uint64_t size = 0;
  Timestamp modified;
  uint64_t device = 0;
  uint64_t inode = 0;
};

// Device and inode: what makes two paths the same file.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

Result<FileStatus> linkStatus(const std::string& path);    // lstat; op "lstat"
Result<FileStatus> followStatus(const std::string& path);  // stat; op "stat"

// The quarantine mark that browsers and mail clients put on what they
// download, as an extended attribute (com.apple.quarantine; on Linux, where
// only the user namespace is open to files, user.com.apple.quarantine).
// Gatekeeper reads it before a file is first opened, so what is unpacked
// from a marked archive carries the archive's mark. Nothing: no mark.
using Quarantine = std::optional<std::string>;
// The attribute's name on this system.
extern const char* const kQuarantineAttribute;

// mkdir, repeated at once when a signal interrupts it; op "mkdir". A `mark`
// is put on the new folder before anything else can be put in it (op
// "setxattr"); a volume that keeps no extended attributes is no failure.
Error makeFolder(const std::string& path, uint32_t mode, const Quarantine& mark = std::nullopt);
// mkdir -p with the same mode (and mark) for every missing folder; an
// existing folder is accepted, anything else in the way is not. Folders
// that existed keep what they had.
Error makeFolders(const std::string& path, uint32_t mode, const Quarantine& mark = std::nullopt);

// The two renames a NoReplaceRenamer is built on, as system calls (0 or -1
// with errno). Tests pass in ones that fail on cue.
struct RenameCalls {
  // Fails with EEXIST when anything at all exists at `to`: renamex_np with
  // RENAME_EXCL on macOS, renameat2 with RENAME_NOREPLACE on Linux.
  int (*exclusive)(const char* from, const char* to);
  int (*plain)(const char* from, const char* to);  // rename(2)
};
RenameCalls systemRenameCalls();

// How one NoReplaceRenamer::rename ended. `taken`: something exists at the
// name and nothing was changed, so another name may be free. `failed`: any
// other failure, a refusal the volume would repeat for every name included.
struct RenameOutcome {
  enum Kind { moved, taken, failed } kind = moved;
  Error err{};  // taken or failed: the reason, its text alone, its kind kept
};

// Moves an entry to a name where nothing exists, never replacing anything,
// on every volume. It uses the exclusive rename until a volume answers that it
// cannot rename exclusively (ENOTSUP, EOPNOTSUPP, EINVAL, ENOSYS: many SMB,
// exFAT and FUSE volumes); from then on, for the rest of its life, it claims
// the name with an empty placeholder of the entry's kind, created exclusively
// (an empty 0600 file, or a fresh 0700 folder), and renames the entry over
// that placeholder. A name that exists is never claimed, and an exclusive
// creator elsewhere finds the name taken while the placeholder holds it.
// Not thread-safe: one per publishing loop.
class NoReplaceRenamer {
 public:
  NoReplaceRenamer() : calls_(systemRenameCalls()) {}
  explicit NoReplaceRenamer(RenameCalls calls) : calls_(calls) {}

  // When the rename over a placeholder fails, the placeholder is removed and
  // the outcome is `failed`, even for EEXIST: the placeholder held the name,
  // so the refusal is the volume's, and every further name would meet it.
  [[nodiscard]] RenameOutcome rename(const std::string& from, const std::string& to);

 private:
  RenameOutcome renameOverPlaceholder(const std::string& from, const std::string& to);

  RenameCalls calls_;
  bool placeholders_ = false;
};

// Removes `path` and everything beneath it, depth first, never following a
// symbolic link. Holds at most three descriptors whatever the depth; short
// of two, it goes on by path with one at a time. Failures
// are ignored: a missing path counts as removed, and what cannot be removed
// stays. If a folder is moved away while it is being emptied, the removal
// stops rather than follow it. `examined`, for tests, is called with each
// name beneath `path` once it has been examined and before it is acted on.
void removeAll(const std::string& path, void (*examined)(const char* name) = nullptr);

// Sets the access time to now and the modification time to `modified`,
// without following a final symbolic link; op "chtimes".
Error setModified(const std::string& path, Timestamp modified);

// The names in a folder except "." and "..", unsorted. A final symbolic link
// is not followed (the open fails with ELOOP) and a special file put in the
// folder's place cannot block the open. When `opened` is given it receives
// the status of the folder actually read, for a caller that must check it is
// the one it examined. Opening fails with op "open", reading with op
// "readdir".
Result<std::vector<std::string>> readFolder(const std::string& path, FileStatus* opened = nullptr);

// How many more descriptors this process may open under its soft limit
// (RLIMIT_NOFILE): the free numbers below it, counted up to `enough` and no
// further, so a huge limit costs nothing. A snapshot: descriptors that other
// threads open or close meanwhile are not foreseen. 0 if the limit cannot be
// read.
size_t freeDescriptors(size_t enough);

// The bytes the calling user may still write on the volume that holds `path`
// (statfs: the blocks available to unprivileged users, which leaves out a
// reserve only the superuser may use), or nothing when the volume does not
// say: the call fails, or it reports no blocks at all, as some network and
// FUSE volumes do.
std::optional<uint64_t> freeSpace(const std::string& path);

// The password the front end hands over: when the environment holds
// QUORVEL_PASSWORD_FD=N, N a descriptor of 3 or more open for reading, its
// bytes to end of file, exactly as given (at most kMaxPassword), and the
// descriptor is closed; without the variable, nothing. A value that is no such
// number, a descriptor that cannot be read, or a longer password fails with
// messages::kPasswordUnreadable and what was wrong (never the bytes read); N
// equal to `statusFd`, the status channel's descriptor, fails with
// messages::kSameDescriptor before anything is read or closed. The wait for
// the bytes ends with Error::canceled() within kPasswordWaitSliceMs of
// `token` being cancelled. The descriptor is closed on every path once it was
// found open. The buffer the bytes passed through is cleared. Call once.
inline constexpr size_t kMaxPassword = 1024;
inline constexpr int kPasswordWaitSliceMs = 50;
Result<std::optional<Secret>> passwordFromEnvironment(const CancelToken& token, int statusFd);
// The same with the variable's value given (nullptr: not set).
Result<std::optional<Secret>> passwordFromDescriptor(const char* value, const CancelToken& token,
                                                     int statusFd = -1);

// A fresh uniformly random 32-bit number from a system-seeded generator.
uint32_t randomUint32();

// An open file that closes itself if the owner did not. Reads report the end
// as Error::eof(); failures read "read path: reason" and the like.
class File final : public ByteStream, public PositionalReader {
 public:
  File() = default;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  ~File() override;

  static Result<File> openRead(const std::string& path);
  // Read-only, for a file examined before by its link-level status: a final
  // symbolic link is not followed (ELOOP), and a named pipe or device opens
  // at once instead of blocking until a writer or the device is there; reads
  // then block as usual. Gives the opened file's status too (one status call
  // per file), which the caller compares with what it examined. Ops "open",
  // "stat", "fcntl".
  static Result<std::pair<File, FileStatus>> openReadNoFollow(const std::string& path);
  // Write-only, failing if anything exists at `path`. A `mark` is put on the
  // new file before it is returned, so before any content (op "setxattr");
  // a volume that keeps no extended attributes is no failure. If marking
  // fails, the empty file stays.
  static Result<File> createExclusive(const std::string& path, uint32_t mode,
                                      const Quarantine& mark = std::nullopt);

  // Write-only, to the null device: what a test reads goes nowhere, through
  // the same writes as a file's content.
  static Result<File> openDiscard();

  ReadResult read(std::span<uint8_t> buf) override;
  // Positional read that leaves the file offset alone, so several readers can
  // share one descriptor; op "readat". An offset beyond the largest file
  // position (a negative one, to the system) fails with EINVAL.
  ReadResult readAt(std::span<uint8_t> buf, uint64_t offset) const override;
  // The file's size now, from its status; op "stat".
  Result<uint64_t> size() const override;
  // Writes all of buf or fails; op "write".
  Error write(std::span<const uint8_t> buf);
  Result<FileStatus> status() const;  // op "stat"
  // This file's quarantine mark; nothing when it has none or its volume
  // keeps no extended attributes. Op "getxattr".
  Result<Quarantine> quarantine() const;
  Error close() override;  // op "close"

  bool isOpen() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }

 private:
  friend class Folder;
  File(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::string path_;
};

// An open folder, for the calls on the names inside it: resolving a name in
// a folder already open costs the same at any depth, and works where the whole
// path would pass the system's path length limit (macOS: 1,024 bytes). Each
// call takes the name in the folder and, for its messages only, the whole
// path, so failures read as they would for the path. Folder::current() is
// the working folder: its calls take paths as the path-based ones do.
// Closes itself; move-only.
class Folder {
 public:
  Folder() = default;
  Folder(Folder&& other) noexcept;
  Folder& operator=(Folder&& other) noexcept;
  ~Folder();

  // The working folder, never closed (AT_FDCWD).
  static const Folder& current();
  // Opens `name` in this folder as a folder, never following a final link,
  // and without a special file in its place blocking the open; op "open".
  Result<Folder> openFolder(const std::string& name, const std::string& path) const;
  // This folder's parent (".."), for a walk that closed it on the way down and
  // comes back up; the caller checks it is the folder it came from. Op "open".
  Result<Folder> openParent(const std::string& path) const;
  Result<FileStatus> status(const std::string& path) const;  // op "stat"
  // lstat of `name` in this folder; op "lstat".
  Result<FileStatus> linkStatus(const std::string& name, const std::string& path) const;
  // The names in this folder except "." and "..", unsorted, read through a
  // copy of the descriptor so the folder stays open; op "readdir".
  Result<std::vector<std::string>> names(const std::string& path) const;
  // As File::openReadNoFollow, for `name` in this folder.
  Result<std::pair<File, FileStatus>> openReadNoFollow(const std::string& name,
                                                       const std::string& path) const;
  // As File::createExclusive, for `name` in this folder.
  Result<File> createExclusive(const std::string& name, const std::string& path, uint32_t mode,
                               const Quarantine& mark = std::nullopt) const;
  // As makeFolder, for `name` in this folder.
  Error makeFolder(const std::string& name, const std::string& path, uint32_t mode,
                   const Quarantine& mark = std::nullopt) const;
  // One step of makeFolders: makes `name` in this folder (as makeFolder,
  // with `mark` on it) or, when something is there, accepts it only if it is
  // a folder (not a link to one: "mkdir PATH: not a directory" otherwise),
  // and opens it. Gives the folder, its identity, and whether it was made.
  struct Made;
  Result<Made> makeOrOpenFolder(const std::string& name, const std::string& path, uint32_t mode,
                                const Quarantine& mark = std::nullopt) const;
  // As setModified, for `name` in this folder.
  Error setModified(const std::string& name, const std::string& path, Timestamp modified) const;

  bool isOpen() const { return fd_ >= 0 || current_; }
  void close();

 private:
  explicit Folder(int fd) : fd_(fd) {}
  int at() const;  // the descriptor the *at calls take
  int fd_ = -1;
  bool current_ = false;
};

struct Folder::Made {
  Folder folder;
  FileIdentity identity;
  bool made = false;
};

}  // namespace quorvel
