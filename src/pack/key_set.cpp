#include "pack/key_set.h"

#include <cstring>
#include <functional>

namespace quorvel {

std::string_view KeySet::keyAt(uint64_t start) const {
  uint32_t length;
  std::memcpy(&length, bytes_.data() + start, sizeof length);
  return {bytes_.data() + start + sizeof length, length};
}

size_t KeySet::findSlot(std::string_view key) const {
  const size_t mask = slots_.size() - 1;
  const size_t hash = std::hash<std::string_view>{}(key);
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    if (slots_[i] == 0 || keyAt(slots_[i] - 1) == key) return i;
  }
}

void KeySet::grow() {
  std::vector<uint64_t> old = std::move(slots_);
  // Small at first: a set is kept for each folder on the walk's way down.
  slots_.assign(old.empty() ? 8 : old.size() * 2, 0);
  for (uint64_t slot : old) {
    if (slot != 0) slots_[findSlot(keyAt(slot - 1))] = slot;
  }
}

bool KeySet::insert(std::string_view key) {
  // At most half full, so probe runs stay short.
  if ((count_ + 1) * 2 > slots_.size()) grow();
  const size_t i = findSlot(key);
  if (slots_[i] != 0) return false;
  slots_[i] = bytes_.size() + 1;
  const auto length = static_cast<uint32_t>(key.size());
  bytes_.append(reinterpret_cast<const char*>(&length), sizeof length);
  bytes_.append(key);
  ++count_;
  return true;
}

}  // namespace quorvel
