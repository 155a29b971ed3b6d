#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// A set of byte strings kept compactly: the keys end to end in one buffer,
// found through an open-addressing table of their offsets. A key costs its
// bytes plus about 20, against some 100 in a node-based set, which counts
// when a run admits a hundred thousand entries.
class KeySet {
 public:
  // Adds `key`; false when it was there already.
  bool insert(std::string_view key);
  size_t size() const { return count_; }

 private:
  std::string_view keyAt(uint64_t start) const;
  size_t findSlot(std::string_view key) const;  // the key's slot, or the free one
  void grow();

  std::string bytes_;            // each key preceded by its 4-byte length
  std::vector<uint64_t> slots_;  // 1 + offset of a key in bytes_; 0 is free
  size_t count_ = 0;
};

}  // namespace quorvel
