#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace quorvel::testing {

// The bytes of a string, as the codecs take them.
inline std::span<const uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

}  // namespace quorvel::testing
