#include "codec/inflate64.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "support/deflate64_reference.h"
#include "support/deflate64_writer.h"

namespace quorvel::codec {
namespace {

using testing::ReferenceInflate;
using testing::referenceInflate64;
using testing::StreamWriter;

struct Decoded {
  Inflate64::Status status;
  std::string out;
  uint64_t consumed;
};

// Feeds `stream` in pieces of `inPiece` bytes and takes output in pieces of
// `outPiece`, until the stream ends or fails, the input runs out, or more
// than `limit` bytes came out.
Decoded decode(std::span<const uint8_t> stream, size_t inPiece, size_t outPiece,
               size_t limit = SIZE_MAX) {
  static Inflate64 d;  // reused across cases, as the pool reuses decoders
  d.reset();
  Decoded r{Inflate64::Status::needInput, {}, 0};
  std::vector<uint8_t> buf(outPiece);
  size_t fed = 0;
  for (;;) {
    size_t n = 0;
    r.status = d.decode(buf, n);
    r.out.append(reinterpret_cast<const char*>(buf.data()), n);
    if (r.out.size() > limit) break;
    if (r.status == Inflate64::Status::needInput) {
      if (fed == stream.size()) break;
      const size_t piece = std::min(inPiece, stream.size() - fed);
      d.feed(stream.subspan(fed, piece));
      fed += piece;
    } else if (r.status != Inflate64::Status::outFull) {
      break;
    }
  }
  r.consumed = d.consumed();
  return r;
}

// Every kind of block, literals and matches of every length and distance
// class (length code 285 and its 16 extra bits, distance codes 30 and 31 up
// to the whole 64 KiB), well past the decoder's own buffer, so matches and
// stored blocks cross its boundaries.
StreamWriter everyKind() {
  StreamWriter w;
  w.stored(false, "stored bytes first, ");
  w.stored(false, "");
  w.fixedBlock(false);
  std::mt19937 rng(7);
  for (int i = 0; i < 70000; i++) w.literal(static_cast<uint8_t>(rng()));
  // Short distances after fresh literals, so that each period is its own.
  for (unsigned d = 1; d <= 20; d++) {
    for (int i = 0; i < 24; i++) w.literal(static_cast<uint8_t>(rng()));
    w.match(3 + d * 7 % 40, d);
    w.literal('-');
    w.match(258, d);
  }
  w.match(3, 1, true);
  w.match(258, 2);
  w.match(259, 65536);
  w.match(65538, 49153);
  w.match(65538, 1);
  w.match(65538, 3);
  w.match(1000, 32769);
  w.match(65535, 65535);
  for (unsigned d : {24577u, 32768u, 49152u, 65000u, 65536u}) w.match(300, d);
  w.endOfBlock();
  std::string stored(70000, 's');
  for (size_t i = 0; i < stored.size(); i += 97) stored[i] = static_cast<char>(i);
  w.stored(false, stored.substr(0, 65535));
  w.stored(false, stored.substr(65535));
  w.fixedBlock(false);
  for (int i = 0; i < 8; i++) w.match(65538, 65536 - i * 1000);
  w.endOfBlock();
  w.fixedBlock(true);
  w.literal('!');
  w.endOfBlock();
  return w;
}

TEST(Inflate64, DecodesEveryKindOfBlockInPiecesOfAnySize) {
  const StreamWriter w = everyKind();
  const std::vector<uint8_t> stream = w.stream();
  ASSERT_GT(w.content.size(), size_t{3} << 18);
  for (auto [in, out] : {std::pair<size_t, size_t>{SIZE_MAX, 1 << 20},
                         {1, 1},
                         {7, 4093},
                         {3000, 65537},
                         {1 << 16, 256 << 10}}) {
    const Decoded d = decode(stream, in, out);
    EXPECT_EQ(d.status, Inflate64::Status::end) << in << " " << out;
    EXPECT_TRUE(d.out == w.content) << in << " " << out;
    EXPECT_EQ(d.consumed, stream.size());
  }
  const ReferenceInflate ref = referenceInflate64(stream, SIZE_MAX);
  EXPECT_EQ(ref.outcome, ReferenceInflate::end);
  EXPECT_TRUE(ref.out == w.content);
}

TEST(Inflate64, EmptyStreamsAndTrailingBytes) {
  StreamWriter empty;
  empty.fixedBlock(true);
  empty.endOfBlock();
  std::vector<uint8_t> stream = empty.stream();
  EXPECT_EQ(decode(stream, 1, 10).status, Inflate64::Status::end);
  // Bytes after the final block are not the stream's.
  stream.insert(stream.end(), 100, 0xff);
  const Decoded d = decode(stream, SIZE_MAX, 10);
  EXPECT_EQ(d.status, Inflate64::Status::end);
  EXPECT_EQ(d.out, "");
  EXPECT_EQ(d.consumed, 2u);
}

// A block of literals may declare one distance code of length zero, that is
// none at all; the code from zlib's contrib refuses it, the format allows it.
TEST(Inflate64, AcceptsADynamicBlockWithoutDistanceCodes) {
  StreamWriter w;
  w.bits(1, 1);   // final
  w.bits(2, 2);   // dynamic
  w.bits(0, 5);   // 257 literal/length codes
  w.bits(0, 5);   // 1 distance code
  w.bits(14, 4);  // 18 code-length code lengths
  // In their order 16 17 18 0 8 7 9 6 10 5 11 4 12 3 13 2 14 1: 18 and 0 get
  // 2 bits (codes 10 and 11 after symbol 1's 0), 1 gets 1 bit.
  for (unsigned len : {0, 0, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}) w.bits(len, 3);
  auto zeros = [&](unsigned n) {
    w.code(3, 2);  // 18: 11 to 138 zeros
    w.bits(n - 11, 7);
  };
  zeros(97);                                 // 0-96
  w.code(0, 1);                              // 'a': 1 bit
  zeros(138);                                // 98-235
  zeros(20);                                 // 236-255
  w.code(0, 1);                              // end of block: 1 bit
  w.code(2, 2);                              // the one distance code: length 0
  for (int i = 0; i < 3; i++) w.code(0, 1);  // "aaa"
  w.code(1, 1);
  const Decoded d = decode(w.stream(), SIZE_MAX, 100);
  EXPECT_EQ(d.status, Inflate64::Status::end);
  EXPECT_EQ(d.out, "aaa");
  EXPECT_EQ(referenceInflate64(w.stream(), SIZE_MAX).message, "invalid distances set");
}

TEST(Inflate64, FaultsStopWithTheOffsetReached) {
  // Each stream ends where its fault is found, so the offset reported is its
  // size; a stream that is valid as far as it goes only wants more input.
  struct Case {
    const char* name;
    std::function<void(StreamWriter&)> write;
    bool fault;
  };
  const std::vector<Case> cases = {
      {"block type 3", [](StreamWriter& w) { w.bits(7, 3); }, true},
      {"stored length and complement differ",
       [](StreamWriter& w) {
         w.bits(0, 3);
         w.bits(0, 5);
         w.bits(0x1234, 16);
         w.bits(0x1234, 16);
       },
       true},
      {"distance before the start",
       [](StreamWriter& w) {
         w.fixedBlock(true);
         w.literal('a');
         w.literal('b');
         w.symbol(257);
         w.code(2, 5);  // distance 3
       },
       true},
      {"distance 65536 once the window is full",
       [](StreamWriter& w) {
         w.fixedBlock(false);
         w.literal('a');
         w.match(65535, 1);  // 65536 bytes now
         w.match(65536, 65536);
         w.symbol(285);
         w.bits(0, 16);
         w.code(31, 5);
         w.bits(16383, 14);  // distance 65536 is fine; now the history is full
       },
       false},
      {"literal/length code 286",
       [](StreamWriter& w) {
         w.fixedBlock(true);
         w.symbol(286);
       },
       true},
      {"287 literal/length codes declared",
       [](StreamWriter& w) {
         w.bits(5, 3);
         w.bits(30, 5);
         w.bits(0, 9);
       },
       true},
  };
  for (const Case& c : cases) {
    StreamWriter w;
    c.write(w);
    const std::vector<uint8_t> stream = w.stream();
    for (size_t piece : {size_t{1}, SIZE_MAX}) {
      const Decoded d = decode(stream, piece, 1000);
      EXPECT_EQ(d.status, c.fault ? Inflate64::Status::corrupt : Inflate64::Status::needInput)
          << c.name;
      EXPECT_EQ(d.consumed, stream.size()) << c.name;
    }
    EXPECT_EQ(referenceInflate64(stream, SIZE_MAX).outcome,
              c.fault ? ReferenceInflate::corrupt : ReferenceInflate::truncated)
        << c.name;
  }
}

std::vector<std::vector<uint8_t>> seeds() {
  std::vector<std::vector<uint8_t>> all;
  all.push_back(everyKind().stream());
  // Streams from 7-Zip's encoder, dynamic blocks included (fuzz/corpus),
  // without the two bytes in front that the fuzz target takes as sizes.
  for (const auto& f : std::filesystem::directory_iterator(QUORVEL_DEFLATE64_CORPUS)) {
    std::ifstream in(f.path(), std::ios::binary);
    std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    if (bytes.size() > 2) all.emplace_back(bytes.begin() + 2, bytes.end());
  }
  return all;
}

// Cut streams need more input, wherever they are cut, and never end or fail.
TEST(Inflate64, CutStreamsAskForMoreInput) {
  const StreamWriter w = everyKind();
  const std::vector<uint8_t> full = w.stream();
  std::mt19937 rng(3);
  for (int i = 0; i < 300; i++) {
    const size_t cut = rng() % full.size();
    const std::span<const uint8_t> part(full.data(), cut);
    const Decoded d = decode(part, 1 + rng() % 5000, 1 + rng() % 70000);
    ASSERT_EQ(d.status, Inflate64::Status::needInput) << cut;
    ASSERT_LE(d.consumed, cut);
    ASSERT_EQ(w.content.compare(0, d.out.size(), d.out), 0) << cut;
  }
}

// The resumable decoder and zlib's own agree on broken streams: the same
// outcome, and the reference's output (whole windows only, before a fault)
// is where ours starts.
TEST(Inflate64, AgreesWithTheReferenceOnDamagedStreams) {
  const std::vector<std::vector<uint8_t>> all = seeds();
  ASSERT_GE(all.size(), 4u);
  std::mt19937 rng(11);
  constexpr size_t kLimit = 4 << 20;
  int faults = 0;
  for (int i = 0; i < 1500; i++) {
    std::vector<uint8_t> s = all[rng() % all.size()];
    if (s.empty()) continue;
    switch (rng() % 3) {
      case 0: s.resize(rng() % s.size()); break;
      case 1:
        for (unsigned k = 1 + rng() % 3; k-- > 0;) s[rng() % s.size()] ^= 1 << (rng() % 8);
        break;
      default:
        for (unsigned k = 1 + rng() % 8; k-- > 0;)
          s[rng() % s.size()] = static_cast<uint8_t>(rng());
    }
    const ReferenceInflate ref = referenceInflate64(s, kLimit);
    const Decoded d = decode(s, 1 + rng() % 100000, 1 + rng() % 300000, kLimit);
    if (ref.outcome == ReferenceInflate::overLimit || d.out.size() > kLimit) continue;
    ASSERT_EQ(d.out.compare(0, ref.out.size(), ref.out), 0) << i;
    switch (ref.outcome) {
      case ReferenceInflate::end:
        ASSERT_EQ(d.status, Inflate64::Status::end) << i;
        ASSERT_EQ(d.out.size(), ref.out.size()) << i;
        break;
      case ReferenceInflate::truncated:
        ASSERT_EQ(d.status, Inflate64::Status::needInput) << i;
        break;
      default:
        faults++;
        if (ref.message == "invalid distances set" && d.status != Inflate64::Status::corrupt) {
          break;  // see AcceptsADynamicBlockWithoutDistanceCodes
        }
        ASSERT_EQ(d.status, Inflate64::Status::corrupt) << i << " " << ref.message;
        ASSERT_LE(d.consumed, s.size());
    }
  }
  EXPECT_GT(faults, 100);
}

}  // namespace
}  // namespace quorvel::codec
