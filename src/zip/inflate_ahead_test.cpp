#include "zip/inflate_ahead.h"

#include <gtest/gtest.h>
#include <zlib-ng.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"
#include "support/text_like.h"
#include "support/zip_builder.h"

namespace quorvel::zip {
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

// Raw DEFLATE at `level`, and with `strategy`, as zlib-ng writes it.
std::string deflated(const std::string& data, int level, int strategy = Z_DEFAULT_STRATEGY) {
  return testing::deflateRaw(data, Z_FINISH, level, strategy);
}

struct Boundary {
  BitPos bit;
  size_t output;  // bytes decoded before it
};

// Every block boundary of a stream, as zlib-ng finds them.
std::vector<Boundary> boundaries(const std::string& compressed, size_t size) {
  std::vector<Boundary> found;
  std::string out(size + 1, '\0');
  zng_stream z{};
  EXPECT_EQ(zng_inflateInit2(&z, -MAX_WBITS), Z_OK);
  z.next_in = reinterpret_cast<const uint8_t*>(compressed.data());
  z.avail_in = static_cast<uint32_t>(compressed.size());
  z.next_out = reinterpret_cast<uint8_t*>(out.data());
  z.avail_out = static_cast<uint32_t>(out.size());
  for (;;) {
    const int rc = zng_inflate(&z, Z_BLOCK);
    if (rc != Z_OK) break;
    if ((z.data_type & 128) && !(z.data_type & 64)) {
      found.push_back({z.total_in * 8 - static_cast<unsigned>(z.data_type & 7), z.total_out});
    }
  }
  zng_inflateEnd(&z);
  return found;
}

std::span<const uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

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

TEST(InflateAhead, AStretchFromAnyBlockBoundaryResolvesToTheStreamsBytes) {
  const std::string content = mixedContent();
  for (const int strategy : {6, 9, -1}) {
    SCOPED_TRACE(strategy);
    const std::string compressed =
        strategy < 0 ? deflated(content, 6, Z_HUFFMAN_ONLY) : deflated(content, strategy);
    const std::vector<Boundary> all = boundaries(compressed, content.size());
    ASSERT_GT(all.size(), 20u);
    size_t used = 0;
    for (size_t i = 1; i < all.size(); i += std::max<size_t>(1, all.size() / 25)) {
      const Boundary& b = all[i];
      ahead::Stretch s;
      if (!ahead::decodeStretch(bytes(compressed), b.bit, b.bit + 8 * 200000, 4 << 20, s)) {
        continue;  // a stored or fixed block the helpers need not start at
      }
      ++used;
      EXPECT_EQ(s.start, b.bit);
      const size_t before = std::min<size_t>(b.output, ahead::kWindow);
      std::vector<uint8_t> head;
      ASSERT_TRUE(ahead::resolve(s, bytes(content).subspan(b.output - before, before), head));
      std::string got(head.begin(), head.end());
      got.append(reinterpret_cast<const char*>(s.plain.get()), s.plainSize);
      const std::string want = content.substr(b.output, got.size());
      if (got != want) {
        size_t k = 0;
        while (got[k] == want[k]) ++k;
        size_t endOut = 0;
        for (auto& x : all)
          if (x.bit <= s.end) endOut = x.output;
        ADD_FAILURE() << "from bit " << b.bit << " differs at " << k << " of " << got.size()
                      << ", marked " << s.marked.size() << " end " << s.end << " final " << s.final
                      << " boundary before end at output " << endOut - b.output << " stopAt "
                      << b.bit + 8 * 200000;
        continue;
      }
      // It ends at a real boundary (or the stream's end), past its goal.
      const bool atBoundary = std::ranges::any_of(all, [&](const Boundary& x) {
        return x.bit == s.end && x.output == b.output + got.size();
      });
      EXPECT_TRUE(s.final ? b.output + got.size() == content.size() : atBoundary);
    }
    EXPECT_GT(used, 10u);
  }
}

TEST(InflateAhead, TheBlockFinderFindsTheNextDynamicBlock) {
  const std::string content = textLike(2 << 20, 3);
  const std::string compressed = deflated(content, 6);
  const std::vector<Boundary> all = boundaries(compressed, content.size());
  ASSERT_GT(all.size(), 5u);
  // The last boundary starts the final block, which is not looked for.
  for (size_t i = 1; i + 1 < all.size(); ++i) {
    // From anywhere after the previous boundary, the next is the first found.
    const BitPos from = all[i - 1].bit + 1 + (all[i].bit - all[i - 1].bit) / 3;
    EXPECT_EQ(ahead::findBlock(bytes(compressed), from, compressed.size() * 8), all[i].bit);
  }
  // Nothing in random bytes passes for long.
  const std::string noise = randomBytes(1 << 16, 4);
  size_t candidates = 0;
  for (BitPos p = 0; p < noise.size() * 8; ++p) {
    p = ahead::findBlock(bytes(noise), p, noise.size() * 8);
    if (p < noise.size() * 8) ++candidates;
  }
  EXPECT_LT(candidates, 5u);
}

TEST(InflateAhead, AMarkerBeforeTheStreamsStartDoesNotResolve) {
  ahead::Stretch s;
  s.marked = {'a', ahead::kMarker + ahead::kWindow - 1, ahead::kMarker + 10};
  std::vector<uint8_t> out;
  const std::vector<uint8_t> full(ahead::kWindow, 'w');
  EXPECT_TRUE(ahead::resolve(s, full, out));
  EXPECT_EQ(std::string(out.begin(), out.end()), "aww");
  const std::vector<uint8_t> shortWindow(100, 'w');
  EXPECT_FALSE(ahead::resolve(s, shortWindow, out));
}

// The outcome of reading a whole stream, with `helpers` threads helping.
struct Outcome {
  std::string bytes;
  std::string error;  // the text of the error it ended with
  size_t stretchesUsed = 0;
};

Outcome readAhead(const std::string& path, uint64_t length, unsigned helpers, size_t piece) {
  Result<File> file = File::openRead(path);
  EXPECT_TRUE(file.ok());
  InflateAhead stream(file.value(), 0, length);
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
      o.error = Error::corruptDeflate(z.total_in).text();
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
  const std::string good = deflated(content, 6);
  std::string corrupt = good;
  corrupt[corrupt.size() * 3 / 4] ^= 0x55;  // deep inside a helper's stretch
  std::string truncated = good.substr(0, good.size() - 1000);
  const std::string huffman = deflated(content, 6, Z_HUFFMAN_ONLY);
  struct Case {
    const char* name;
    std::string data;
  } cases[] = {{"good", good},
               {"huffman only", huffman},
               {"huffman only, cut short", huffman.substr(0, huffman.size() * 2 / 3)},
               {"level 1", deflated(content, 1)},
               {"corrupt", corrupt},
               {"truncated", truncated}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(dir / "data", c.data);
    const Outcome expected = readPlain(c.data);
    for (const unsigned helpers : {0u, 1u, 3u}) {
      SCOPED_TRACE(helpers);
      const Outcome got = readAhead(dir / "data", c.data.size(), helpers, 256 * 1024);
      EXPECT_EQ(got.error, expected.error);
      EXPECT_EQ(got.bytes.size(), expected.bytes.size());
      EXPECT_TRUE(got.bytes == expected.bytes);
      if (helpers == 0) {
        EXPECT_EQ(got.stretchesUsed, 0u);
      }
    }
  }
  // Small reads cross every seam in a place of their own.
  const std::string text = prose(16 << 20, 12);
  const std::string packed = deflated(text, 6);
  writeFile(dir / "data", packed);
  EXPECT_TRUE(readAhead(dir / "data", packed.size(), 2, 5000).bytes == text);
}

// Stretches decoded before the reader comes are the ones it uses: the first
// from a guessed start, the next from where that one ended.
TEST(InflateAhead, TheReaderUsesTheStretchesHelpersFinished) {
  TempDir dir;
  const std::string text = prose(16 << 20, 13);
  const std::string packed = deflated(text, 6);
  writeFile(dir / "data", packed);
  Result<File> file = File::openRead(dir / "data");
  ASSERT_TRUE(file.ok());
  InflateAhead stream(file.value(), 0, packed.size());
  for (size_t i = InflateAhead::kLead; i <= InflateAhead::kAhead; ++i) ASSERT_TRUE(stream.help());
  std::string got;
  std::vector<uint8_t> buf(100000);
  for (;;) {
    ReadResult r = stream.read(buf);
    got.append(reinterpret_cast<const char*>(buf.data()), r.n);
    if (r.err) {
      EXPECT_TRUE(r.err.isEof()) << r.err.text();
      break;
    }
  }
  EXPECT_TRUE(got == text);
  EXPECT_EQ(stream.stretchesUsed(), InflateAhead::kAhead - InflateAhead::kLead + 1);
}

}  // namespace
}  // namespace quorvel::zip
