#include "zip/block_pipeline.h"

#include <gtest/gtest.h>
#include <zlib-ng.h>

#include <cerrno>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "support/failing_threads.h"
namespace quorvel::zip {
namespace {

using testing::failingAfter;

std::string inflateRaw(const std::string& data) {
  zng_stream s{};
  EXPECT_EQ(zng_inflateInit2(&s, -MAX_WBITS), Z_OK);
  std::string out(1 << 20, '\0');
  s.next_in = reinterpret_cast<const uint8_t*>(data.data());
  s.avail_in = static_cast<uint32_t>(data.size());
  s.next_out = reinterpret_cast<uint8_t*>(out.data());
  s.avail_out = static_cast<uint32_t>(out.size());
  EXPECT_EQ(zng_inflate(&s, Z_FINISH), Z_STREAM_END);
  out.resize(s.total_out);
  zng_inflateEnd(&s);
  return out;
}

// Compression threads that cannot start never abort the process: the
// pipeline goes on with those that did, or on the caller's thread.
TEST(BlockPipelineParallel, GoesOnWithTheWorkersThatStarted) {
  std::string content;
  for (int i = 0; content.size() < 3 * kBlockSize + 1000; ++i)
    content += "line " + std::to_string(i * 7) + '\n';
  for (unsigned allowed : {0u, 1u, 3u, 4u}) {
    BlockPipeline pipeline(4, failingAfter(allowed));
    EXPECT_EQ(pipeline.workers(), allowed);
    EXPECT_GE(pipeline.maxBlocks(), 1u);
    for (size_t at = 0; at < content.size(); at += kBlockSize) {
      std::unique_ptr<Block> b = pipeline.newBlock();
      b->dictionary = std::min(at, kDictionarySize);
      const size_t end = std::min(content.size(), at + kBlockSize);
      b->input.assign(content.begin() + static_cast<ptrdiff_t>(at - b->dictionary),
                      content.begin() + static_cast<ptrdiff_t>(end));
      b->last = end == content.size();
      pipeline.submit(std::move(b), 0);
    }
    std::string compressed;
    uint32_t crc = 0;
    size_t blocks = 0;
    ASSERT_FALSE(pipeline.drain(0, 0, [&](Pending& item) {
      const Block& b = *item.piece;
      compressed.append(b.output.begin(), b.output.end());
      crc = zng_crc32_combine(crc, b.crc32, static_cast<int64_t>(b.input.size() - b.dictionary));
      ++blocks;
      return Error{};
    })) << allowed;
    EXPECT_EQ(blocks, 4u) << allowed;
    EXPECT_EQ(inflateRaw(compressed), content) << allowed;
    EXPECT_EQ(crc, zng_crc32_z(0, reinterpret_cast<const uint8_t*>(content.data()), content.size()))
        << allowed;
  }
}

}  // namespace
}  // namespace quorvel::zip
