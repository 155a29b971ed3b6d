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
    ASSERT_FALSE(pipeline.drain(0, 0, 0, [&](Pending& item) {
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

// Many small files, one block each, drained as the writer does after every
// file: every block comes back once, in order, whole, whether it went out in
// a batch, waited in one not yet handed over, or was awaited with a group.
TEST(BlockPipelineParallel, SmallBlocksComeBackInOrderThroughBatches) {
  for (unsigned workers : {1u, 2u, 7u}) {
    BlockPipeline pipeline(workers);
    std::vector<std::string> files;
    size_t next = 0;  // the next file expected back
    std::string failure;
    const BlockPipeline::Emit check = [&](Pending& item) {
      const Block& b = *item.piece;
      if (next >= files.size() || b.dictionary != 0 || !b.last) return Error::message("order");
      const std::string& want = files[next++];
      const std::string got = inflateRaw(std::string(b.output.begin(), b.output.end()));
      if (got != want) failure = "file " + std::to_string(next - 1) + " differs";
      if (b.crc32 != zng_crc32_z(0, reinterpret_cast<const uint8_t*>(want.data()), want.size()))
        failure = "crc of file " + std::to_string(next - 1);
      return Error{};
    };
    for (size_t i = 0; i < 3000; ++i) {
      // Mostly tiny files, now and then one of nearly a full block.
      const size_t size = i % 97 == 0 ? kBlockSize - i : 1 + (i * 131) % 5000;
      std::string content;
      for (size_t j = 0; content.size() < size; ++j) content += std::to_string(i * 31 + j) + ' ';
      content.resize(size);
      std::unique_ptr<Block> b = pipeline.newBlock();
      b->input.assign(content.begin(), content.end());
      b->last = true;
      files.push_back(std::move(content));
      pipeline.submit(std::move(b), i);
      ASSERT_FALSE(pipeline.drain(4096, pipeline.maxBlocks(), pipeline.maxBytes(), check))
          << workers;
    }
    ASSERT_FALSE(pipeline.drain(0, 0, 0, check)) << workers;
    EXPECT_EQ(next, files.size()) << workers;
    EXPECT_EQ(failure, "") << workers;
  }
}

}  // namespace
}  // namespace quorvel::zip
