#pragma once

#include <algorithm>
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

}  // namespace quorvel::testing
