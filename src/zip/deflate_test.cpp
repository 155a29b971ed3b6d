#include "zip/deflate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "support/text_like.h"

namespace quorvel::zip {
namespace {

std::vector<uint8_t> textLike(size_t size, unsigned seed) {
  const std::string text = testing::textLike(size, seed);
  return {text.begin(), text.end()};
}

// A block's output may depend only on its dictionary, content and place, not
// on what the reused encoder compressed before: each worker's history
// differs, and archives must not depend on the number of workers. The file is
// cut as the writer cuts it (128 KiB blocks after 32 KiB of dictionary); one
// encoder then compresses the blocks again out of order and twice each, and
// must give the bytes a new encoder gives.
TEST(Deflater, OutputDoesNotDependOnEarlierBlocks) {
  const size_t block = 128 * 1024, dictionary = 32 * 1024;
  const std::vector<uint8_t> file = textLike(16 * block + 100, 4);
  struct Block {
    std::span<const uint8_t> dictionary, content;
    bool last;
    std::vector<uint8_t> expected;
  };
  std::vector<Block> blocks;
  for (size_t at = 0; at < file.size(); at += block) {
    const std::span<const uint8_t> whole(file);
    const size_t from = at > dictionary ? at - dictionary : 0;
    Block b{whole.subspan(from, at - from),
            whole.subspan(at, std::min(block, file.size() - at)),
            at + block >= file.size(),
            {}};
    Deflater fresh;
    ASSERT_FALSE(fresh.compress(b.dictionary, b.content, b.last, b.expected));
    blocks.push_back(std::move(b));
  }
  Deflater reused;
  std::vector<uint8_t> out;
  std::vector<size_t> order(blocks.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = order.size() - 1 - i;
  std::shuffle(order.begin(), order.end(), std::mt19937(1));
  for (size_t i : order) {
    for (int time = 0; time < 2; ++time) {
      ASSERT_FALSE(reused.compress(blocks[i].dictionary, blocks[i].content, blocks[i].last, out));
      EXPECT_EQ(out, blocks[i].expected) << "block " << i << ", time " << time;
    }
  }
}

}  // namespace
}  // namespace quorvel::zip
