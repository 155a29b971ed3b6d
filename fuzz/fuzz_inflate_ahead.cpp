// The pieces of decoding ahead, called directly on streams of a few hundred
// KiB at most (the reader only uses them on megabytes): findBlock,
// findRestart, the stretches decoded from a restart point and without the
// window, and resolve() putting the window in. The input is content and the
// way to compress it (zlib-ng with flushes of every kind, or quorvel's own
// blocks with restart points), or, in one mode, the stream itself; a bit may
// be flipped afterwards. zlib-ng decoding the whole stream block by block is
// the oracle: from any block it named, a stretch is the stream's bytes there.

#include <zlib-ng.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "codec/deflate.h"
#include "codec/find_block.h"
#include "codec/inflate_ahead.h"
#include "require.h"

using namespace quorvel;
using codec::BitPos;
namespace ahead = codec::ahead;

namespace {

constexpr size_t kMaxContent = 384 * 1024;
constexpr size_t kMaxPlain = 4 << 20;  // a raw stream may be a small bomb

struct Block {
  BitPos at = 0;
  uint64_t before = 0;   // bytes of content before it
  bool decoded = false;  // zlib-ng reached its end
};

struct Reference {
  std::string plain;
  std::vector<Block> blocks;  // every block zlib-ng began, in order
  bool ended = false;         // the final block's end reached
  BitPos endBit = 0;
};

Reference referenceDecode(std::span<const uint8_t> stream) {
  Reference ref;
  ref.blocks.push_back({});
  zng_stream z{};
  require(zng_inflateInit2(&z, -MAX_WBITS) == Z_OK);
  z.next_in = stream.data();
  z.avail_in = static_cast<uint32_t>(stream.size());
  std::vector<uint8_t> sink(1 << 16);
  for (;;) {
    z.next_out = sink.data();
    z.avail_out = static_cast<uint32_t>(sink.size());
    const int rc = zng_inflate(&z, Z_BLOCK);
    ref.plain.append(reinterpret_cast<const char*>(sink.data()), sink.size() - z.avail_out);
    if (ref.plain.size() > kMaxPlain) break;
    const BitPos at = (stream.size() - z.avail_in) * 8 - (z.data_type & 7);
    if (rc == Z_STREAM_END) {
      ref.blocks.back().decoded = true;
      ref.ended = true;
      ref.endBit = at;
      break;
    }
    if (rc != Z_OK && rc != Z_BUF_ERROR) break;
    if (rc == Z_BUF_ERROR && z.avail_in == 0) break;  // cut short
    if ((z.data_type & (128 | 64)) == 128 && at != ref.blocks.back().at) {
      ref.blocks.back().decoded = true;
      ref.blocks.push_back({at, ref.plain.size()});
    }
  }
  zng_inflateEnd(&z);
  // The last block began is not known to be whole unless the stream ended.
  return ref;
}

unsigned bitsAt(std::span<const uint8_t> data, BitPos at, unsigned n) {
  unsigned v = 0;
  for (unsigned i = 0; i < n && at / 8 < data.size(); ++i, ++at) {
    v |= ((data[at / 8] >> (at % 8)) & 1u) << i;
  }
  return v;
}

// Content from the input's bytes: repeated with a few changes per copy, so
// matches reach far back, with noise between copies now and then.
std::string makeContent(std::span<const uint8_t> seed, unsigned copies, bool noise) {
  std::string out;
  if (seed.empty()) return out;
  uint32_t state = 2463534242u ^ static_cast<uint32_t>(seed.size());
  auto next = [&] {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  };
  for (unsigned c = 0; c < copies && out.size() < kMaxContent; ++c) {
    const size_t from = out.size();
    out.append(reinterpret_cast<const char*>(seed.data()), seed.size());
    for (unsigned k = 0; k < c % 7; ++k) {
      out[from + next() % seed.size()] = static_cast<char>(next());
    }
    if (noise && c % 5 == 4) {
      for (size_t n = next() % 3000; n > 0; --n) out += static_cast<char>(next());
    }
  }
  out.resize(std::min(out.size(), kMaxContent));
  return out;
}

std::string zlibStream(const std::string& content, int level, int strategy, size_t segment,
                       uint8_t flushes) {
  static constexpr int kFlushes[] = {Z_SYNC_FLUSH, Z_FULL_FLUSH, Z_BLOCK, Z_PARTIAL_FLUSH,
                                     Z_NO_FLUSH};
  zng_stream z{};
  require(zng_deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, 8, strategy) == Z_OK);
  std::string out(2 * zng_deflateBound(&z, content.size()) + 64 * (content.size() / segment + 2),
                  '\0');
  z.next_out = reinterpret_cast<uint8_t*>(out.data());
  z.avail_out = static_cast<uint32_t>(out.size());
  size_t k = 0;
  for (size_t at = 0;; at += segment, ++k) {
    const size_t n = std::min(segment, content.size() - at);
    z.next_in = reinterpret_cast<const uint8_t*>(content.data() + at);
    z.avail_in = static_cast<uint32_t>(n);
    const bool last = at + n >= content.size();
    const int flush = last ? Z_FINISH : kFlushes[((flushes >> (k % 4)) + k) % 5];
    require(zng_deflate(&z, flush) != Z_STREAM_ERROR);
    if (last) break;
  }
  out.resize(z.total_out);
  zng_deflateEnd(&z);
  return out;
}

// As the writer makes a file's stream: blocks each with the 32 KiB before
// them as dictionary, except every `restartEvery`-th.
std::string ownStream(const std::string& content, size_t segment, unsigned restartEvery) {
  static codec::Deflater deflater;
  std::string out;
  std::vector<uint8_t> piece;
  const auto* bytes = reinterpret_cast<const uint8_t*>(content.data());
  size_t k = 0;
  for (size_t at = 0;; at += segment, ++k) {
    const size_t n = std::min(segment, content.size() - at);
    const size_t dict = k % restartEvery == 0 ? 0 : std::min(at, ahead::kWindow);
    const bool last = at + n >= content.size();
    require(!deflater.compress({bytes + at - dict, dict}, {bytes + at, n}, last, piece));
    out.append(reinterpret_cast<const char*>(piece.data()), piece.size());
    if (last) break;
  }
  return out;
}

bool isBoundary(const Reference& ref, BitPos at) {
  return std::ranges::any_of(ref.blocks, [&](const Block& b) { return b.at == at; });
}

// A stretch that began at a block of the stream whose blocks the reference
// decoded holds the stream's bytes from there; in a stream that decodes
// whole, it ends at one of its boundaries or at its end.
void checkStretch(const Reference& ref, const Block& from, const ahead::Stretch& s, size_t maxBytes,
                  bool whole) {
  require(s.plainSize <= maxBytes && s.marked <= s.plainSize);
  require(s.end > s.start || s.final);
  const std::string_view got(reinterpret_cast<const char*>(s.plain.get()), s.plainSize);
  const std::string_view want = std::string_view(ref.plain).substr(from.before);
  const size_t n = std::min(got.size(), want.size());
  require(got.substr(0, n) == want.substr(0, n));
  if (!whole) return;
  require(got.size() <= want.size());
  if (s.final) {
    // zlib-ng ending the stream may have taken the final byte's spare bits.
    require(ref.ended && (s.end + 7) / 8 == (ref.endBit + 7) / 8 && s.end <= ref.endBit &&
            from.before + s.plainSize == ref.plain.size());
  } else {
    require(isBoundary(ref, s.end));
    const auto it = std::ranges::find_if(ref.blocks, [&](const Block& b) { return b.at == s.end; });
    require(it->before == from.before + s.plainSize);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 10) return 0;
  const uint8_t mode = data[0] & 3;
  const int level = 1 + (data[0] >> 2) % 9;
  static constexpr int kStrategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE};
  const int strategy = kStrategies[data[0] >> 6];
  const unsigned copies = 1 + data[1];
  const size_t segment = (1 + size_t{data[2]}) * 509;
  const uint8_t flushes = data[3];
  const bool corrupt = (data[4] & 0x80) != 0;
  const uint32_t flipAt = uint32_t{data[5]} << 8 | data[6];
  const size_t maxBytes = data[7] == 0 ? kMaxPlain : size_t{data[7]} * 211;
  const BitPos reach = (1 + BitPos{data[8]}) * 997;  // bits a stretch aims for
  const uint8_t probe = data[9];
  const std::span<const uint8_t> rest(data + 10, size - 10);

  std::string stream;
  if (mode == 3) {
    stream.assign(reinterpret_cast<const char*>(rest.data()), rest.size());
  } else {
    const std::string content = makeContent(rest, copies, (data[4] & 1) != 0);
    if (content.empty()) return 0;
    stream = mode == 2 ? ownStream(content, segment, 1 + flushes % 5)
                       : zlibStream(content, level, strategy, segment, flushes);
    if (corrupt && !stream.empty()) {
      const size_t bit = (size_t{flipAt} * 8 + (data[4] & 7)) % (stream.size() * 8);
      stream[bit / 8] = static_cast<char>(stream[bit / 8] ^ (1 << (bit % 8)));
    }
  }
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(stream.data()),
                                       stream.size());
  const BitPos bits = BitPos{bytes.size()} * 8;
  const Reference ref = referenceDecode(bytes);
  if (ref.plain.size() > kMaxPlain) return 0;
  const bool whole = ref.ended;

  // findRestart: exactly the byte after the first flush marker that starts
  // in [from, to).
  for (size_t from = probe % 7; from < bytes.size(); from += 1 + bytes.size() / 5) {
    const size_t to = std::min(bytes.size(), from + 1 + (size_t{probe} << 6));
    const size_t got = ahead::findRestart(bytes, from, to);
    size_t want = to;
    for (size_t i = from; i < to && i + 4 <= bytes.size(); ++i) {
      if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 0xff && bytes[i + 3] == 0xff) {
        want = std::min(to, i + 4);
        break;
      }
    }
    require(got == want);
  }

  // findBlock: a candidate is one from its own bit on, the first from where
  // the search began, and never after a dynamic block the stream has there.
  size_t probes = 0;
  for (BitPos from = probe; from < bits && probes < 6; from += 1 + bits / 6, ++probes) {
    const BitPos to = std::min(bits, from + 1 + BitPos{probe} * 4096);
    const BitPos got = codec::findBlock(bytes, from, to);
    require(got >= from && got <= to);
    if (got < to) {
      require(codec::findBlock(bytes, got, got + 1) == got);
      require(bitsAt(bytes, got, 3) == 0b100);
    }
    for (const Block& b : ref.blocks) {
      if (b.at >= from && b.at < to && b.decoded && b.at != ref.blocks.back().at &&
          bitsAt(bytes, b.at, 3) == 0b100) {
        require(got <= b.at);
        break;
      }
    }
  }

  // Stretches from blocks of the stream: every dynamic one not the last is
  // found, and both decodings give the stream's bytes.
  const size_t stride = 1 + ref.blocks.size() / 12;
  unsigned wantedLeft = 0;
  const auto wanted = [&] { return wantedLeft-- > 0; };
  for (size_t i = probe % stride; i < ref.blocks.size(); i += stride) {
    const Block& b = ref.blocks[i];
    const BitPos stopAt = b.at + reach;
    const bool notLast = i + 1 < ref.blocks.size() && b.decoded;
    if (b.at % 8 == 0 && b.at < bits) {
      ahead::Stretch s;
      bool started = false;
      wantedLeft = probe % 4;
      if (ahead::decodeRestart(
              bytes, static_cast<size_t>(b.at / 8), stopAt, maxBytes, s, [&] { started = true; },
              (probe & 4) != 0 ? std::function<bool()>(wanted) : std::function<bool()>())) {
        require(started && s.start == b.at);
        checkStretch(ref, b, s, maxBytes, whole);
      }
    }
    if (bitsAt(bytes, b.at, 3) != 0b100 || b.at >= bits) continue;
    if (notLast) require(codec::findBlock(bytes, b.at, b.at + 1) == b.at);
    ahead::Stretch s;
    if (!ahead::decodeWindowless(bytes, b.at, stopAt, maxBytes, s)) continue;
    require(s.start == b.at);
    ahead::WindowTable table;
    std::array<uint8_t, ahead::kWindow> window{};
    const size_t known = std::min<uint64_t>(b.before, ahead::kWindow);
    std::memcpy(window.data() + ahead::kWindow - known, ref.plain.data() + b.before - known, known);
    ahead::fillWindowTable(window, table);
    ahead::resolve(std::span(s.plain.get(), s.marked), s.alt.get(), table);
    checkStretch(ref, b, s, maxBytes, whole);
  }

  // From anywhere: a candidate block that decodes without its window says
  // where it ended, within the data.
  const BitPos anywhere = (BitPos{flipAt} * 8 + probe) % (bits + 1);
  const BitPos candidate = codec::findBlock(bytes, anywhere, bits);
  if (candidate < bits) {
    ahead::Stretch s;
    if (ahead::decodeWindowless(bytes, candidate, candidate + reach, maxBytes, s)) {
      require(s.end <= bits && s.marked <= s.plainSize && s.plainSize <= maxBytes);
    }
  }
  return 0;
}
