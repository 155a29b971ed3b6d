#pragma once

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>

namespace quorvel::testing {

// Text-like content, the same for the same seed: words that repeat, and runs
// copied from up to 4 KiB back, so DEFLATE finds matches across block
// boundaries and a dictionary matters.
inline std::string textLike(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string out;
  while (out.size() < size) {
    if (out.size() > 4096 && random() % 2 == 0) {
      const size_t from = out.size() - 1 - random() % 4096;
      out.append(out, from, std::min<size_t>(40, out.size() - from));
    } else {
      out += "word" + std::to_string(random() % 1000) + ' ';
    }
  }
  out.resize(size);
  return out;
}

// Text that deflates well but takes the decoder a while: random words, the
// same for the same seed.
inline std::string busyText(size_t size, uint32_t seed) {
  std::string out;
  out.reserve(size + 16);
  uint32_t x = seed * 2654435761u + 1;
  while (out.size() < size) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    out += 'w';
    out += std::to_string(x % 5000);
    out += x % 7 == 0 ? '\n' : ' ';
  }
  out.resize(size);
  return out;
}

}  // namespace quorvel::testing
