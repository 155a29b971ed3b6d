#include "codec/find_block.h"

#include <gtest/gtest.h>
#include <zlib-ng.h>

#include <random>
#include <string>
#include <vector>

#include "support/bytes.h"
#include "support/text_like.h"
#include "support/zip_builder.h"

namespace quorvel::codec {
namespace {

using testing::bytes;

unsigned bitsAt(const std::string& data, BitPos at, unsigned n) {
  unsigned v = 0;
  for (unsigned i = 0; i < n; ++i, ++at) v |= ((bytes(data)[at / 8] >> (at % 8)) & 1u) << i;
  return v;
}

// Every block with dynamic codes that is not the last is found where it
// begins, from any bit before it since the previous block; random bytes
// give next to nothing.
TEST(FindBlock, NamesEveryDynamicBlockAndAlmostNothingElse) {
  const std::string text = testing::textLike(8 << 20, 3);
  for (const int level : {2, 6, 9}) {
    SCOPED_TRACE(level);
    const std::string compressed = testing::deflateRaw(text, Z_FINISH, level);
    const std::vector<testing::DeflateBlock> starts = testing::deflateBlocks(compressed);
    ASSERT_GT(starts.size(), 20u);
    size_t dynamic = 0;
    for (size_t i = 1; i < starts.size(); ++i) {
      const BitPos at = starts[i].at;
      // Not the last block, dynamic codes.
      if (bitsAt(compressed, at, 3) != 0b100) continue;
      ++dynamic;
      const BitPos end = compressed.size() * 8;
      EXPECT_EQ(findBlock(bytes(compressed), at, end), at);
      // From the previous block on: the first candidate is a real block
      // start, or a guess that lies before this one.
      EXPECT_LE(findBlock(bytes(compressed), starts[i - 1].at + 1, end), at);
    }
    EXPECT_GT(dynamic, starts.size() / 2);
  }
  std::mt19937 random(4);
  std::string noise(4 << 20, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  size_t guesses = 0;
  for (BitPos at = 0;; ++at, ++guesses) {
    at = findBlock(bytes(noise), at, noise.size() * 8);
    if (at >= noise.size() * 8) break;
  }
  EXPECT_LT(guesses, 4u);
}

// A header cut off by the end of the data is no block: nothing is read
// beyond it (the sanitizers watch).
TEST(FindBlock, AHeaderCutShortIsNone) {
  const std::string compressed = testing::deflateRaw(testing::textLike(1 << 20, 5));
  const std::vector<testing::DeflateBlock> starts = testing::deflateBlocks(compressed);
  ASSERT_GT(starts.size(), 2u);
  const BitPos at = starts[1].at;
  ASSERT_EQ(findBlock(bytes(compressed), at, at + 1), at);
  for (const size_t keep : {size_t{1}, size_t{8}, size_t{30}}) {
    const std::string cut = compressed.substr(0, at / 8 + keep);
    EXPECT_EQ(findBlock(bytes(cut), at, cut.size() * 8), cut.size() * 8) << keep;
  }
}

}  // namespace
}  // namespace quorvel::codec
