#include "codec/inflate_ahead.h"

#include <gtest/gtest.h>
#include <zlib-ng.h>

#include <algorithm>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/bytes.h"
#include "support/temp_dir.h"
#include "support/text_like.h"
#include "support/zip_builder.h"

namespace quorvel::codec {
namespace {

using ahead::BitPos;
using testing::TempDir;
using testing::textLike;
using testing::writeFile;

std::string randomBytes(size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(random());
  return out;
}

using testing::bytes;

// Prose-like text from a large vocabulary: it compresses about as well as
// real text, about 3:1, so a few MiB make many stretches.
std::string prose(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<std::string> words(20000);
  for (std::string& w : words) {
    for (size_t n = 2 + random() % 9; n > 0; --n) w += static_cast<char>('a' + random() % 26);
  }
  std::string out;
  while (out.size() < size) {
    // Frequent words far more often than rare ones.
    const size_t r = random() % words.size();
    out += words[r * r / words.size()];
    out += random() % 12 == 0 ? ".\n" : " ";
  }
  out.resize(size);
  return out;
}

// Content whose matches reach across every kind of stretch: text, a random
// middle, text again, random data repeated within the window, runs.
std::string mixedContent() {
  std::string text = textLike(3 << 20, 7);
  std::string randomPart = randomBytes(1 << 20, 8);
  std::string repeated = randomBytes(20000, 9);
  std::string content = text.substr(0, 1 << 20) + randomPart + text.substr(1 << 20);
  for (int i = 0; i < 40; ++i) content += repeated;
  content += std::string(300000, 'a') + textLike(1 << 20, 10);
  return content;
}

// From each restart point, a stretch is exactly the stream's bytes there,
// to a block boundary past its goal; from a flush marker after which some
// match reaches back, nothing decodes.
TEST(InflateAhead, AStretchFromARestartPointIsTheStreamsBytes) {
  const std::string content = mixedContent();
  constexpr size_t kEvery = 1 << 20;
  for (const int flush : {Z_FULL_FLUSH, Z_SYNC_FLUSH}) {
    SCOPED_TRACE(flush);
    const std::string compressed = testing::deflateWithRestarts(content, kEvery, flush);
    size_t markers = 0;
    size_t decoded = 0;
    for (size_t at = 0;;) {
      at = ahead::findRestart(bytes(compressed), at, compressed.size());
      if (at >= compressed.size()) break;
      ++markers;
      ahead::Stretch s;
      const BitPos stopAt = BitPos{at + 300000} * 8;
      if (!ahead::decodeRestart(bytes(compressed), at, stopAt, 8 << 20, s)) continue;
      EXPECT_TRUE(s.final || s.end >= stopAt);
      ++decoded;
      EXPECT_EQ(s.start, BitPos{at} * 8);
      // Flush markers are where a flush left them, every kEvery bytes.
      const size_t begin = markers * kEvery;
      ASSERT_LE(begin + s.plainSize, content.size());
      EXPECT_TRUE(std::string_view(reinterpret_cast<const char*>(s.plain.get()), s.plainSize) ==
                  std::string_view(content).substr(begin, s.plainSize));
    }
    EXPECT_EQ(markers, content.size() / kEvery);
    // After a sync flush, only the random middle (stored) and the runs (no
    // match beyond a byte back) decode without the window.
    EXPECT_EQ(decoded, flush == Z_FULL_FLUSH ? markers : 3u);
  }
}

// From any block with dynamic codes (zlib-ng's level 1 has none), decoded
// with the 32 KiB before it unknown, a stretch is
// the stream's bytes there once the window is put in: text (its matches
// reach into the window all along), Huffman codes alone (none do), and
// random data repeated within the window.
TEST(InflateAhead, AStretchDecodedWithoutItsWindowIsTheStreamsBytesOnceResolved) {
  const std::string content = mixedContent();
  struct Case {
    const char* name;
    std::string compressed;
  } cases[] = {
      {"level 6", testing::deflateRaw(content)},
      {"level 2", testing::deflateRaw(content, Z_FINISH, 2)},
      {"level 9", testing::deflateRaw(content, Z_FINISH, 9)},
      {"huffman only", testing::deflateRaw(content, Z_FINISH, 6, Z_HUFFMAN_ONLY)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto data = bytes(c.compressed);
    const std::vector<testing::DeflateBlock> blocks = testing::deflateBlocks(c.compressed);
    size_t checked = 0;
    for (size_t i = 0; i < blocks.size(); i += 3) {
      const auto [at, before] = blocks[i];
      if (before < ahead::kWindow || findBlock(data, at, at + 1) != at) continue;
      ahead::Stretch s;
      const BitPos stopAt = at + 400000 * 8;
      ASSERT_TRUE(ahead::decodeWindowless(data, at, stopAt, 8 << 20, s));
      ++checked;
      EXPECT_TRUE(s.final || s.end >= stopAt);
      EXPECT_TRUE(std::ranges::any_of(blocks, [&](const auto& b) { return b.at == s.end; }) ||
                  s.final);
      ASSERT_LE(s.marked, s.plainSize);
      ahead::WindowTable window;
      ahead::fillWindowTable(bytes(content).subspan(before - ahead::kWindow, ahead::kWindow),
                             window);
      ahead::resolve(std::span(s.plain.get(), s.marked), s.alt.get(), window);
      ASSERT_LE(before + s.plainSize, content.size());
      EXPECT_TRUE(std::string_view(reinterpret_cast<const char*>(s.plain.get()), s.plainSize) ==
                  std::string_view(content).substr(before, s.plainSize));
    }
    EXPECT_GT(checked, 3u);
  }
}

// A stretch whose first block is the stream's last says it is final, also
// when that block runs past where the stretch was to stop: the reader then
// ends there, instead of decoding on from the end of the data.
TEST(InflateAhead, AStretchThatEndsTheStreamSaysSo) {
  const std::string content = prose((3 << 20) + 8000, 14);
  const std::string restarts = testing::deflateWithRestarts(content, 1 << 20);
  size_t last = 0;
  for (size_t at = 0;; ++at) {
    at = ahead::findRestart(bytes(restarts), at, restarts.size());
    if (at >= restarts.size()) break;
    last = at;
  }
  ahead::Stretch s;
  ASSERT_TRUE(ahead::decodeRestart(bytes(restarts), last, BitPos{last} * 8 + 1, 8 << 20, s));
  EXPECT_TRUE(s.final);
  EXPECT_EQ((s.end + 7) / 8, restarts.size());
  EXPECT_EQ(s.plainSize, 8000u);

  // One plain stream, from the block before its last (no guess starts at
  // the last one), to stop once past the last one's start.
  const std::string plain = testing::deflateRaw(content);
  const std::vector<testing::DeflateBlock> all = testing::deflateBlocks(plain);
  ASSERT_GE(all.size(), 2u);
  const BitPos blocks[2] = {all[all.size() - 2].at, all.back().at};  // the last two
  ASSERT_EQ(findBlock(bytes(plain), blocks[0], blocks[0] + 1), blocks[0]) << "not dynamic";
  ASSERT_TRUE(ahead::decodeWindowless(bytes(plain), blocks[0], blocks[1] + 1, 8 << 20, s));
  EXPECT_TRUE(s.final);
  EXPECT_EQ((s.end + 7) / 8, plain.size());
}

TEST(InflateAhead, OnlyStreamsWithRestartPointsAreWorthHelping) {
  TempDir dir;
  const std::string content = prose(16 << 20, 5);
  struct Case {
    const char* name;
    std::string data;
    bool helped;
  } cases[] = {
      {"restart points",
       testing::deflateWithRestarts(content, 2 << 20, Z_FULL_FLUSH, 6, Z_DEFAULT_STRATEGY,
                                    128 << 10),
       true},
      {"flush markers only", testing::deflateWithRestarts(content, 128 << 10, Z_SYNC_FLUSH), false},
      {"one plain stream", testing::deflateRaw(content), false},
      {"too short", testing::deflateWithRestarts(content.substr(0, 1 << 20), 128 << 10), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(dir / "data", c.data);
    Result<File> file = File::openRead(dir / "data");
    ASSERT_TRUE(file.ok());
    EXPECT_EQ(InflateAhead::hasRestartPoints(file.value(), 0, c.data.size()), c.helped);
  }
}

// The outcome of reading a whole stream, with `helpers` threads helping.
struct Outcome {
  std::string bytes;
  std::string error;  // the text of the error it ended with
  size_t stretchesUsed = 0;
};

// Windowless: every piece read goes through resolveOutput, as a writer's.
Outcome readAhead(const std::string& path, uint64_t length, unsigned helpers, size_t piece,
                  bool windowless = false) {
  Result<File> file = File::openRead(path);
  EXPECT_TRUE(file.ok());
  InflateAhead stream(file.value(), 0, length, windowless);
  std::vector<std::thread> threads;
  for (unsigned i = 0; i < helpers; ++i) {
    threads.emplace_back([&stream] {
      while (stream.help()) {
      }
    });
  }
  Outcome o;
  std::vector<uint8_t> buf(piece);
  for (;;) {
    ReadResult r = stream.read(buf);
    if (windowless) stream.resolveOutput(o.bytes.size(), std::span(buf).first(r.n));
    o.bytes.append(reinterpret_cast<const char*>(buf.data()), r.n);
    if (r.err) {
      o.error = r.err.text();
      break;
    }
  }
  stream.stop();
  for (std::thread& t : threads) t.join();
  o.stretchesUsed = stream.stretchesUsed();
  return o;
}

// What one zlib-ng decoder makes of the same data, its error as the entry
// stream reports it.
Outcome readPlain(const std::string& compressed) {
  Outcome o;
  zng_stream z{};
  EXPECT_EQ(zng_inflateInit2(&z, -MAX_WBITS), Z_OK);
  std::vector<uint8_t> buf(1 << 20);
  z.next_in = reinterpret_cast<const uint8_t*>(compressed.data());
  z.avail_in = static_cast<uint32_t>(compressed.size());
  for (;;) {
    z.next_out = buf.data();
    z.avail_out = static_cast<uint32_t>(buf.size());
    const int rc = zng_inflate(&z, Z_NO_FLUSH);
    o.bytes.append(reinterpret_cast<const char*>(buf.data()), buf.size() - z.avail_out);
    if (rc == Z_STREAM_END) {
      o.error = Error::eof().text();
      break;
    }
    if (rc == Z_DATA_ERROR) {
      o.error = Error::corruptData(z.total_in).text();
      break;
    }
    if (rc != Z_OK && z.avail_in == 0) {
      o.error = Error::unexpectedEof().text();
      break;
    }
  }
  zng_inflateEnd(&z);
  return o;
}

TEST(InflateAheadParallel, ReadingWithHelpersGivesExactlyWhatOneDecoderGives) {
  TempDir dir;
  const std::string content = mixedContent() + textLike(4 << 20, 11);
  constexpr size_t kEvery = 1 << 20;
  const std::string good = testing::deflateWithRestarts(content, kEvery);
  std::string corrupt = good;
  corrupt[corrupt.size() * 3 / 4] ^= 0x55;  // deep inside a helper's stretch
  std::string truncated = good.substr(0, good.size() - 1000);
  const std::string huffman =
      testing::deflateWithRestarts(content, kEvery, Z_FULL_FLUSH, 6, Z_HUFFMAN_ONLY);
  struct Case {
    const char* name;
    std::string data;
  } cases[] = {
      {"good", good},
      {"huffman only", huffman},
      {"huffman only, cut short", huffman.substr(0, huffman.size() * 2 / 3)},
      {"level 1", testing::deflateWithRestarts(content, kEvery, Z_FULL_FLUSH, 1)},
      {"flush markers only", testing::deflateWithRestarts(content, kEvery / 8, Z_SYNC_FLUSH)},
      {"no restart points", testing::deflateRaw(content)},
      {"corrupt", corrupt},
      {"truncated", truncated}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(dir / "data", c.data);
    const Outcome expected = readPlain(c.data);
    for (const bool windowless : {false, true}) {
      for (const unsigned helpers : {0u, 1u, 3u}) {
        SCOPED_TRACE(::testing::Message() << helpers << " helpers, windowless " << windowless);
        const Outcome got = readAhead(dir / "data", c.data.size(), helpers, 256 * 1024, windowless);
        EXPECT_EQ(got.error, expected.error);
        EXPECT_EQ(got.bytes.size(), expected.bytes.size());
        EXPECT_TRUE(got.bytes == expected.bytes);
        if (helpers == 0 || (!windowless && (c.name == std::string_view("flush markers only") ||
                                             c.name == std::string_view("no restart points")))) {
          EXPECT_EQ(got.stretchesUsed, 0u);
        }
      }
    }
  }
  // Small reads cross every seam in a place of their own.
  const std::string text = prose(16 << 20, 12);
  const std::string packed = testing::deflateWithRestarts(text, kEvery);
  writeFile(dir / "data", packed);
  EXPECT_TRUE(readAhead(dir / "data", packed.size(), 2, 5000).bytes == text);
  const std::string plain = testing::deflateRaw(text);
  writeFile(dir / "data", plain);
  EXPECT_TRUE(readAhead(dir / "data", plain.size(), 2, 5000, true).bytes == text);
}

// Stretches decoded before the reader comes are the ones it uses, also
// where its reads end exactly at a restart point (every 1 MiB here, read
// 128 KiB at a time), and windowless ones, which mostly begin inside a byte.
TEST(InflateAhead, TheReaderUsesTheStretchesHelpersFinished) {
  TempDir dir;
  const std::string text = prose(24 << 20, 13);
  for (const bool windowless : {false, true}) {
    SCOPED_TRACE(windowless);
    const std::string packed =
        windowless ? testing::deflateRaw(text) : testing::deflateWithRestarts(text, 1 << 20);
    writeFile(dir / "data", packed);
    Result<File> file = File::openRead(dir / "data");
    ASSERT_TRUE(file.ok());
    InflateAhead stream(file.value(), 0, packed.size(), windowless);
    // Windowless stretches are decoded one at a time.
    const size_t ahead = windowless ? 1 : InflateAhead::kAhead - InflateAhead::kLead + 1;
    for (size_t i = 0; i < ahead; ++i) ASSERT_TRUE(stream.help());
    std::string got;
    std::vector<uint8_t> buf(128 << 10);
    for (;;) {
      ReadResult r = stream.read(buf);
      if (windowless) stream.resolveOutput(got.size(), std::span(buf).first(r.n));
      got.append(reinterpret_cast<const char*>(buf.data()), r.n);
      if (r.err) {
        EXPECT_TRUE(r.err.isEof()) << r.err.text();
        break;
      }
    }
    EXPECT_TRUE(got == text);
    EXPECT_EQ(stream.stretchesUsed(), ahead);
  }
}

}  // namespace
}  // namespace quorvel::codec
