#pragma once

// Which entries would land on a path an earlier entry already took, found
// without the file system: the lister and the tester make nothing, so the
// exclusive creation that stops unpack cannot tell them. Paths are compared
// as unpack makes them (NFC, below the target), exactly: a volume that
// ignores letter case finds more clashes than these.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quorvel {

// Threads: one thread.
class NameClashes {
 public:
  // The path below the target, in NFC, that entry `index` makes: how an
  // earlier file's path is read again to confirm a match of its hash, so
  // that no list of every file's path is kept (folders, far fewer, are kept
  // whole).
  using PathOf = std::function<std::string(size_t index)>;
  explicit NameClashes(PathOf pathOf) : pathOf_(std::move(pathOf)) {}

  // Takes `path` (NFC, below the target, no trailing "/") for entry `index`,
  // a folder or a file, and the folders above it. Gives the index of the
  // earlier entry in the way: a file or folder where a file goes, a file
  // where a folder goes (itself, or one above); then nothing is taken.
  std::optional<size_t> take(std::string_view path, bool folder, size_t index);

  // Makes room for `files` files at once, so that taking them moves nothing.
  void reserve(size_t files);

 private:
  // A path with its hash, found once for both tables.
  struct Hashed {
    std::string_view path;
    size_t hash;
  };
  static Hashed hashed(std::string_view path) {
    return {path, std::hash<std::string_view>{}(path)};
  }

  // The earlier file at `path`, or nothing.
  std::optional<size_t> fileAt(const Hashed& path) const;

  PathOf pathOf_;
  // Each file's path by its hash, to the entry that made it: an open table
  // of slots (a hash of 0 marks a free one), at most half full, since a
  // lookup happens for every file and a node per file would cost a cache
  // miss and an allocation each.
  // Half the hash is kept: a match is confirmed by reading the path again.
  // An archive of more than 2^32 entries would not fit in memory anyway.
  struct Slot {
    uint32_t hash = 0;
    uint32_t index = 0;
  };
  static uint32_t fileHash(size_t hash);
  void addFile(uint32_t hash, size_t index);
  void growFiles(size_t slots);
  std::vector<Slot> files_;
  size_t fileCount_ = 0;
  // Each folder's path, to the entry that made it or the first below it.
  struct PathHash {
    using is_transparent = void;
    size_t operator()(std::string_view path) const { return std::hash<std::string_view>{}(path); }
    size_t operator()(const Hashed& path) const { return path.hash; }
  };
  struct SamePath {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const { return a == b; }
    bool operator()(const Hashed& a, std::string_view b) const { return a.path == b; }
    bool operator()(std::string_view a, const Hashed& b) const { return a == b.path; }
  };
  std::unordered_map<std::string, size_t, PathHash, SamePath> folders_;
  // The folder of the last path taken, every folder above it a folder:
  // entries of one folder come together, and need not look again.
  std::string lastParent_;
};

}  // namespace quorvel
