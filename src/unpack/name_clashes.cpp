#include "unpack/name_clashes.h"

#include <algorithm>
#include <vector>

namespace quorvel {
namespace {}  // namespace

// Never 0, which marks a free slot.
uint32_t NameClashes::fileHash(size_t hash) {
  const auto half = static_cast<uint32_t>(hash >> 32);
  return half == 0 ? 1 : half;
}

std::optional<size_t> NameClashes::fileAt(const Hashed& path) const {
  if (files_.empty()) return std::nullopt;
  const uint32_t hash = fileHash(path.hash);
  const size_t mask = files_.size() - 1;
  for (size_t at = hash & mask;; at = (at + 1) & mask) {
    const Slot& slot = files_[at];
    if (slot.hash == 0) return std::nullopt;
    if (slot.hash == hash && pathOf_(slot.index) == path.path) return slot.index;
  }
}

void NameClashes::growFiles(size_t slots) {
  std::vector<Slot> old = std::move(files_);
  files_.assign(slots, Slot{});
  fileCount_ = 0;
  for (const Slot& slot : old) {
    if (slot.hash != 0) addFile(slot.hash, slot.index);
  }
}

void NameClashes::reserve(size_t files) {
  size_t slots = 1024;
  while (slots < 2 * files) slots *= 2;
  if (slots > files_.size()) growFiles(slots);
}

void NameClashes::addFile(uint32_t hash, size_t index) {
  if (2 * (fileCount_ + 1) > files_.size()) growFiles(std::max<size_t>(1024, 2 * files_.size()));
  const size_t mask = files_.size() - 1;
  size_t at = hash & mask;
  while (files_[at].hash != 0) at = (at + 1) & mask;
  files_[at] = {hash, static_cast<uint32_t>(index)};
  ++fileCount_;
}

std::optional<size_t> NameClashes::take(std::string_view path, bool folder, size_t index) {
  // The file table's slot is most likely out of the cache: it is fetched
  // while the folders are looked at.
  const Hashed whole = hashed(path);
  if (!files_.empty()) __builtin_prefetch(&files_[fileHash(whole.hash) & (files_.size() - 1)]);
  // The folders above, outermost first, as unpack makes them.
  const size_t lastSlash = path.rfind('/');
  const std::string_view parent =
      path.substr(0, lastSlash == std::string_view::npos ? 0 : lastSlash);
  std::vector<Hashed> missing;
  if (parent.empty() || parent != lastParent_) {
    for (size_t slash = path.find('/'); slash != std::string_view::npos;
         slash = path.find('/', slash + 1)) {
      const Hashed above = hashed(path.substr(0, slash));
      if (folders_.contains(above)) continue;
      if (const std::optional<size_t> file = fileAt(above)) return file;
      missing.push_back(above);
    }
  }
  if (const auto it = folders_.find(whole); it != folders_.end()) {
    // A folder may be made again where one is; a file may not.
    if (folder) return std::nullopt;
    return it->second;
  }
  if (const std::optional<size_t> file = fileAt(whole)) return file;
  for (const Hashed& above : missing) folders_.emplace(above.path, index);
  lastParent_ = parent;
  if (folder) {
    folders_.emplace(path, index);
  } else {
    addFile(fileHash(whole.hash), index);
  }
  return std::nullopt;
}

}  // namespace quorvel
