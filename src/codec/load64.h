#pragma once

// Eight bytes read at once, as a little-endian number, from anywhere.

#include <bit>
#include <cstdint>
#include <cstring>

namespace quorvel::codec {

inline uint64_t load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

}  // namespace quorvel::codec
