#pragma once

// Bytes that must not outlive their use: a password and what is derived from
// it. The buffer is cleared when the value goes, and is never copied by
// accident (copies are explicit, through the bytes). Any thread may read a
// const Secret; one thread changes it.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace quorvel {

// Overwrites `size` bytes at `data` with zeros in a way the compiler keeps.
void clearBytes(void* data, size_t size);

class Secret {
 public:
  Secret() = default;
  explicit Secret(std::span<const uint8_t> bytes) : bytes_(bytes.begin(), bytes.end()) {}
  explicit Secret(std::string_view bytes)
      : bytes_(reinterpret_cast<const uint8_t*>(bytes.data()),
               reinterpret_cast<const uint8_t*>(bytes.data()) + bytes.size()) {}
  ~Secret() { clear(); }
  Secret(Secret&& other) noexcept = default;  // the moved-from vector is left empty
  Secret& operator=(Secret&& other) noexcept {
    clear();
    bytes_ = std::move(other.bytes_);
    return *this;
  }
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;

  std::span<const uint8_t> bytes() const { return bytes_; }
  std::string_view view() const {
    return {reinterpret_cast<const char*>(bytes_.data()), bytes_.size()};
  }
  size_t size() const { return bytes_.size(); }
  bool operator==(const Secret& other) const { return bytes_ == other.bytes_; }

 private:
  void clear() {
    clearBytes(bytes_.data(), bytes_.size());
    bytes_.clear();
  }

  std::vector<uint8_t> bytes_;
};

}  // namespace quorvel
