#include "codec/bzip2_ahead.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "codec/methods.h"

namespace quorvel::codec {
namespace {

std::vector<uint8_t> fixture(const std::string& name) {
  std::ifstream in(std::string(QUORVEL_BZIP2_FIXTURES) + "/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class Memory final : public PositionalReader {
 public:
  explicit Memory(std::vector<uint8_t> data) : data_(std::move(data)) {}
  ReadResult readAt(std::span<uint8_t> buf, uint64_t offset) const override {
    if (offset >= data_.size()) return {0, Error::eof()};
    const size_t n = std::min<size_t>(buf.size(), data_.size() - offset);
    std::copy_n(data_.begin() + static_cast<ptrdiff_t>(offset), n, buf.begin());
    return {n, n < buf.size() ? Error::eof() : Error()};
  }
  Result<uint64_t> size() const override { return uint64_t{data_.size()}; }
  const std::vector<uint8_t>& data() const { return data_; }

 private:
  std::vector<uint8_t> data_;
};

// The one-thread decoder over all of `data`, as an archive's entry reads it.
class Single final : public ByteSource {
 public:
  explicit Single(std::span<const uint8_t> data) : data_(data) {
    decoder_->start({});
    decoder_->feed(data_);
  }
  ReadResult read(std::span<uint8_t> out) override {
    if (ended_) return {0, outcome_};
    size_t total = 0;
    for (;;) {
      size_t produced = 0;
      const Decoder::Status s = decoder_->decode(out.subspan(total), produced);
      total += produced;
      if (s == Decoder::Status::outFull) return {total, {}};
      if (s == Decoder::Status::needInput && !fedEnd_) {
        fedEnd_ = true;
        decoder_->feed({});
        continue;
      }
      ended_ = true;
      outcome_ = s == Decoder::Status::end         ? Error::eof()
                 : s == Decoder::Status::needInput ? Error::unexpectedEof()
                                                   : decoderFault(*decoder_, s, "bzip2");
      return {total, outcome_};
    }
  }

 private:
  std::span<const uint8_t> data_;
  std::unique_ptr<Decoder> decoder_ = findMethod(kMethodBzip2)->makeDecoder();
  bool fedEnd_ = false;
  bool ended_ = false;
  Error outcome_;
};

struct Outcome {
  std::vector<uint8_t> bytes;
  std::string error;  // empty: ended at eof
};

Outcome drain(ByteSource& source) {
  Outcome o;
  std::vector<uint8_t> buf(7001);  // not a divisor of anything
  for (;;) {
    ReadResult r = source.read(buf);
    o.bytes.insert(o.bytes.end(), buf.begin(), buf.begin() + static_cast<ptrdiff_t>(r.n));
    if (r.err) {
      if (!r.err.isEof()) o.error = r.err.text();
      return o;
    }
  }
}

Outcome single(const Memory& file) {
  Single s(file.data());
  return drain(s);
}

constexpr size_t kSmallStretch = 16 * 1024;

std::unique_ptr<Bzip2Ahead> ahead(const Memory& file, MemoryBudget* budget = nullptr,
                                  uint64_t size = UINT64_MAX) {
  return std::make_unique<Bzip2Ahead>(
      file, 0, file.data().size(), size, budget,
      [&file] { return std::make_unique<Single>(file.data()); }, kSmallStretch);
}

// In streams of the bzip2 tool and of 7-Zip, the blocks found by their magic
// chain from the first at bit 32 to the end marker, each decoded alone, and
// their bytes are the stream's.
TEST(Bzip2Ahead, BlocksFoundByTheirMagicAreTheStreamsBlocks) {
  for (const char* name : {"tool-1.bz2", "7zz.bz2"}) {
    SCOPED_TRACE(name);
    const Memory file(fixture(name));
    ASSERT_GT(file.data().size(), 100000u);
    const Outcome expected = single(file);
    ASSERT_EQ(expected.error, "");
    std::vector<uint8_t> out(4 << 20);
    std::vector<uint8_t> joined;
    std::optional<uint64_t> at = bz2::findBlockMagic(file.data(), 0, UINT64_MAX);
    ASSERT_EQ(at, 32u);
    size_t blocks = 0;
    bool unaligned = false;
    while (at) {
      bz2::DecodedBlock b;
      ASSERT_EQ(bz2::decodeBlock(file.data(), *at, 1, out, b), bz2::BlockOutcome::ok) << *at;
      EXPECT_EQ(b.start, *at);
      joined.insert(joined.end(), out.begin(), out.begin() + static_cast<ptrdiff_t>(b.size));
      ++blocks;
      unaligned = unaligned || b.end % 8 != 0;
      const auto next = bz2::findBlockMagic(file.data(), *at + 1, UINT64_MAX);
      if (!next) {
        EXPECT_EQ(bz2::peekBits(file.data(), b.end, 48), bz2::kEndMagic);
      } else {
        EXPECT_EQ(*next, b.end);
      }
      at = next;
    }
    EXPECT_EQ(blocks, 7u);
    EXPECT_TRUE(unaligned);
    EXPECT_EQ(joined, expected.bytes);
  }
}

// Helpers' stretches are served and the outcome is exactly the one-thread
// decoder's, across stream boundaries too.
TEST(Bzip2Ahead, WithHelpersTheBytesAreTheOneThreadDecodersOwn) {
  for (const char* name : {"tool-1.bz2", "7zz.bz2", "two.bz2"}) {
    SCOPED_TRACE(name);
    const Memory file(fixture(name));
    const Outcome expected = single(file);
    ASSERT_EQ(expected.error, "");
    MemoryBudget budget;
    auto a = ahead(file, &budget);
    // Helpers take every stretch they may before the reader starts.
    while (a->helpNow({})) {
    }
    const Outcome got = drain(*a);
    EXPECT_EQ(got.error, "");
    EXPECT_TRUE(got.bytes == expected.bytes);
    EXPECT_FALSE(a->fellBack());
    EXPECT_GT(a->blocksFromHelpers(), 0u);
    a.reset();
    EXPECT_EQ(budget.held(), 0u);
  }
}

// Damage anywhere (a false magic written into a block, a flipped byte, a
// wrong combined CRC, a stream cut short, garbage after it) gives the one-
// thread decoder's bytes, and its fault with its offset.
TEST(Bzip2Ahead, DamageEndsAsTheOneThreadDecoderEnds) {
  const std::vector<uint8_t> good = fixture("tool-1.bz2");
  const std::vector<uint8_t> magic = {0x31, 0x41, 0x59, 0x26, 0x53, 0x59};
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
  };
  const std::vector<Case> cases = {
      {"false magic in block 4",
       [&](auto& d) { std::copy(magic.begin(), magic.end(), d.begin() + 4 * 23000); }},
      {"false magic in the last block",
       [&](auto& d) { std::copy(magic.begin(), magic.end(), d.end() - 9000); }},
      {"a byte flipped in block 2", [](auto& d) { d[50000] ^= 0x10; }},
      {"a byte flipped in the first block's header", [](auto& d) { d[12] ^= 0x01; }},
      {"the combined CRC", [](auto& d) { d[d.size() - 2] ^= 0x40; }},
      {"cut in block 5", [](auto& d) { d.resize(d.size() * 5 / 7); }},
      {"cut in the end marker", [](auto& d) { d.resize(d.size() - 6); }},
      {"garbage after the stream",
       [](auto& d) {
         d.insert(d.end(), {'B', 'Z', 'x', 0, 1});
       }},
      {"no stream header", [](auto& d) { d[2] = 'x'; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> data = good;
    c.damage(data);
    const Memory file(data);
    const Outcome expected = single(file);
    EXPECT_NE(expected.error, "");
    MemoryBudget budget;
    auto a = ahead(file, &budget);
    while (a->helpNow({})) {
    }
    const Outcome got = drain(*a);
    EXPECT_EQ(got.error, expected.error);
    EXPECT_EQ(got.bytes.size(), expected.bytes.size());
    EXPECT_TRUE(got.bytes == expected.bytes);
    a.reset();
    EXPECT_EQ(budget.held(), 0u);
  }
}

// The data ends at the recorded size even where another stream would follow,
// as the one-thread decoder ends.
TEST(Bzip2Ahead, AStreamEndingAtTheSizeEndsTheData) {
  const Memory file(fixture("two.bz2"));
  Outcome all = single(file);
  auto a = ahead(file, nullptr, 250000);
  const Outcome got = drain(*a);
  EXPECT_EQ(got.error, "");
  ASSERT_EQ(got.bytes.size(), 250000u);
  EXPECT_TRUE(std::equal(got.bytes.begin(), got.bytes.end(), all.bytes.begin()));
}

TEST(Bzip2AheadParallel, ReadingWithHelpersGivesExactlyWhatOneDecoderGives) {
  for (const char* name : {"tool-1.bz2", "7zz.bz2", "two.bz2"}) {
    SCOPED_TRACE(name);
    const Memory file(fixture(name));
    const Outcome expected = single(file);
    for (int round = 0; round < 3; ++round) {
      MemoryBudget budget;
      auto a = ahead(file, &budget);
      std::vector<std::thread> helpers;
      for (int h = 0; h < 3; ++h) {
        helpers.emplace_back([&] {
          while (a->help()) {
          }
        });
      }
      const Outcome got = drain(*a);
      a->stop();
      for (std::thread& t : helpers) t.join();
      EXPECT_EQ(got.error, "");
      EXPECT_TRUE(got.bytes == expected.bytes);
      EXPECT_FALSE(a->fellBack());
      a.reset();
      EXPECT_EQ(budget.held(), 0u);
    }
  }
}

}  // namespace
}  // namespace quorvel::codec
