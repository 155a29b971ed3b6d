#include "zip/inflate_ahead.h"

#include <zlib-ng.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <climits>
#include <cstring>
#include <functional>
#include <optional>

namespace quorvel::zip {
namespace ahead {
namespace {

uint64_t load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

// DEFLATE's bits, least significant first. Reading past the end gives zeros
// and is noticed by overrun(), checked once per symbol.
class Bits {
 public:
  Bits(std::span<const uint8_t> data, BitPos pos) : data_(data), pos_(pos) {}

  // The next n bits, n at most 32.
  uint32_t peek(unsigned n) const {
    const size_t byte = pos_ >> 3;
    uint64_t v = 0;
    if (byte + 8 <= data_.size()) {
      v = load64(data_.data() + byte);
    } else {
      for (size_t i = 0; i < 8 && byte + i < data_.size(); ++i) {
        v |= uint64_t{data_[byte + i]} << (8 * i);
      }
    }
    return static_cast<uint32_t>((v >> (pos_ & 7)) & ((uint64_t{1} << n) - 1));
  }
  uint32_t take(unsigned n) {
    const uint32_t v = peek(n);
    pos_ += n;
    return v;
  }
  void skip(unsigned n) { pos_ += n; }
  void seek(BitPos pos) { pos_ = pos; }
  BitPos pos() const { return pos_; }
  bool overrun() const { return pos_ > data_.size() * 8; }

 private:
  std::span<const uint8_t> data_;
  BitPos pos_;
};

unsigned reverse(unsigned code, unsigned len) {
  unsigned r = 0;
  for (unsigned i = 0; i < len; ++i, code >>= 1) r = (r << 1) | (code & 1);
  return r;
}

// A canonical Huffman code: codes up to FastBits long by one table look-up,
// longer ones bit by bit (they are the rare symbols).
template <unsigned FastBits>
class Huffman {
 public:
  static constexpr unsigned kFastBits = FastBits;

  // zlib's rules: no length over-subscribed, and an incomplete code only
  // where it is a single code of one bit, never for the code lengths' code.
  // A code with no lengths at all is valid (and decodes nothing) except as
  // the code lengths' code.
  bool build(const uint8_t* lengths, unsigned n, bool codeLengths) {
    count_.fill(0);
    for (unsigned i = 0; i < n; ++i) ++count_[lengths[i]];
    count_[0] = 0;
    max_ = 0;
    for (unsigned len = 15; len > 0; --len) {
      if (count_[len] != 0) {
        max_ = len;
        break;
      }
    }
    fast_.fill(0);
    if (max_ == 0) return !codeLengths;
    int left = 1;
    for (unsigned len = 1; len <= 15; ++len) {
      left = (left << 1) - count_[len];
      if (left < 0) return false;
    }
    if (left > 0 && (codeLengths || max_ != 1)) return false;
    std::array<uint16_t, 16> offset{};
    for (unsigned len = 1; len < 15; ++len) offset[len + 1] = offset[len] + count_[len];
    for (unsigned sym = 0; sym < n; ++sym) {
      if (lengths[sym] != 0) sorted_[offset[lengths[sym]]++] = static_cast<uint16_t>(sym);
    }
    unsigned code = 0;
    unsigned index = 0;
    for (unsigned len = 1; len <= std::min(max_, kFastBits); ++len, code <<= 1) {
      for (unsigned k = 0; k < count_[len]; ++k, ++code) {
        const auto entry = static_cast<uint16_t>(sorted_[index++] << 4 | len);
        for (unsigned e = reverse(code, len); e < (1u << kFastBits); e += 1u << len) {
          fast_[e] = entry;
        }
      }
    }
    return true;
  }

  // The next symbol, or -1 where no code matches.
  int decode(Bits& in) const {
    unsigned len = 0;
    const int sym = decode(in.peek(15), len);
    in.skip(len);
    return sym;
  }
  // The table's entry for the next kFastBits bits: symbol << 4 | length, 0
  // where the code is longer (or none matches).
  uint16_t fastEntry(size_t bits) const { return fast_[bits]; }

  // The symbol whose code begins `v` (at least 15 bits), and the code's length.
  int decode(uint64_t v, unsigned& length) const {
    const uint16_t e = fast_[v & ((1u << kFastBits) - 1)];
    if (e != 0) [[likely]] {
      length = e & 15;
      return e >> 4;
    }
    return decodeLong(v, length);
  }

 private:
  int decodeLong(uint64_t v, unsigned& length) const {
    int code = 0;
    int first = 0;
    int index = 0;
    for (unsigned len = 1; len <= max_; ++len) {
      code |= static_cast<int>((v >> (len - 1)) & 1);
      const int n = count_[len];
      if (code - first < n) {
        length = len;
        return sorted_[index + code - first];
      }
      index += n;
      first = (first + n) << 1;
      code <<= 1;
    }
    length = 0;
    return -1;
  }

 public:
 private:
  std::array<uint16_t, 1u << kFastBits> fast_{};  // symbol << 4 | length; 0: not in the table
  std::array<uint16_t, 16> count_{};
  std::array<uint16_t, 288> sorted_{};
  unsigned max_ = 0;
};

constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                      15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                      67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t kDistBase[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                    33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                    1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// What a symbol means, packed for the decoding loop: its code's length
// (bits 0-3), its kind (bits 4-5), the extra bits that follow it (bits 8-11)
// and its value (bits 16-31: the byte, or the base of a length or distance).
enum Kind : uint32_t { kLiteral = 0, kLength = 1 << 4, kEnd = 2 << 4, kInvalid = 3 << 4 };
constexpr uint32_t kKindMask = 3 << 4;

uint32_t packLiteralOrLength(int sym, unsigned length) {
  if (sym < 0) return kInvalid;
  if (sym < 256) return static_cast<uint32_t>(sym) << 16 | kLiteral | length;
  if (sym == 256) return kEnd | length;
  if (sym > 285) return kInvalid | length;
  return uint32_t{kLengthBase[sym - 257]} << 16 | uint32_t{kLengthExtra[sym - 257]} << 8 | kLength |
         length;
}

uint32_t packDistance(int sym, unsigned length) {
  if (sym < 0 || sym >= 30) return kInvalid | length;
  return uint32_t{kDistBase[sym]} << 16 | uint32_t{kDistExtra[sym]} << 8 | length;
}

struct Codes {
  Huffman<11> lit;
  Huffman<11> dist;
  // The fast tables of both, packed; 0 where the code is longer.
  std::array<uint32_t, 1u << 11> litPacked{};
  std::array<uint32_t, 1u << 11> distPacked{};

  // The packed meaning of the literal or length code, or the distance code,
  // that begins `bits` (at least 15 of them).
  uint32_t literalOrLength(uint64_t bits) const {
    return lookup(litPacked, lit, packLiteralOrLength, bits);
  }
  uint32_t distance(uint64_t bits) const { return lookup(distPacked, dist, packDistance, bits); }

  static uint32_t lookup(const std::array<uint32_t, 1u << 11>& packed, const Huffman<11>& code,
                         uint32_t (*pack)(int, unsigned), uint64_t bits) {
    const uint32_t e = packed[bits & 2047];
    if (e != 0) [[likely]]
      return e;
    unsigned len;
    const int sym = code.decode(bits, len);
    return pack(sym, len);
  }

  void pack() {
    for (size_t i = 0; i < litPacked.size(); ++i) {
      const uint16_t l = lit.fastEntry(i);
      litPacked[i] = l == 0 ? 0 : packLiteralOrLength(l >> 4, l & 15);
      const uint16_t d = dist.fastEntry(i);
      distPacked[i] = d == 0 ? 0 : packDistance(d >> 4, d & 15);
    }
  }
};

constexpr uint8_t kLengthOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                      11, 4,  12, 3, 13, 2, 14, 1, 15};

// The Kraft sum of the code lengths' code is exactly full: the cheapest test
// that sorts out almost every bit where no dynamic block begins.
bool completeLengthsCode(uint64_t bits, unsigned ncode) {
  // In units of 2^-7, four lengths at a time; a length of 0 adds nothing.
  static const std::array<uint16_t, 4096> kShares = [] {
    constexpr uint8_t kShare[8] = {0, 64, 32, 16, 8, 4, 2, 1};
    std::array<uint16_t, 4096> t{};
    for (unsigned v = 0; v < 4096; ++v) {
      t[v] = kShare[v & 7] + kShare[(v >> 3) & 7] + kShare[(v >> 6) & 7] + kShare[v >> 9];
    }
    return t;
  }();
  // Branch-free: which candidates pass is not predictable.
  bits &= ncode >= 19 ? ~uint64_t{0} >> 7 : (uint64_t{1} << (3 * ncode)) - 1;
  const unsigned sum = kShares[bits & 4095] + kShares[(bits >> 12) & 4095] +
                       kShares[(bits >> 24) & 4095] + kShares[(bits >> 36) & 4095] +
                       kShares[(bits >> 48) & 4095];
  return sum == 128;
}

// The rest of a dynamic block's header, after its three first bits.
bool readDynamic(Bits& in, Codes& codes) {
  const unsigned nlen = in.take(5) + 257;
  const unsigned ndist = in.take(5) + 1;
  const unsigned ncode = in.take(4) + 4;
  if (nlen > 286 || ndist > 30) return false;
  uint8_t lengths[19] = {};
  for (unsigned i = 0; i < ncode; ++i) lengths[kLengthOrder[i]] = static_cast<uint8_t>(in.take(3));
  Huffman<7> lengthsCode;  // its codes are at most 7 bits long
  if (!lengthsCode.build(lengths, 19, true)) return false;
  uint8_t all[286 + 30];
  unsigned have = 0;
  // Each code's share of its Kraft sum, in units of 2^-15: an
  // over-subscribed code is refused as soon as it is, which is where most
  // guesses at a header end.
  uint32_t used[2] = {0, 0};
  const auto add = [&](unsigned at, unsigned len) {
    if (len == 0) return true;
    uint32_t& u = used[at < nlen ? 0 : 1];
    u += uint32_t{1} << (15 - len);
    return u <= (uint32_t{1} << 15);
  };
  while (have < nlen + ndist) {
    const int sym = lengthsCode.decode(in);
    if (sym < 0) return false;
    if (sym < 16) {
      if (!add(have, static_cast<unsigned>(sym))) return false;
      all[have++] = static_cast<uint8_t>(sym);
      continue;
    }
    uint8_t value = 0;
    unsigned repeat;
    if (sym == 16) {
      if (have == 0) return false;
      value = all[have - 1];
      repeat = 3 + in.take(2);
    } else if (sym == 17) {
      repeat = 3 + in.take(3);
    } else {
      repeat = 11 + in.take(7);
    }
    if (have + repeat > nlen + ndist) return false;
    for (unsigned i = 0; i < repeat; ++i) {
      if (!add(have + i, value)) return false;
    }
    std::memset(all + have, value, repeat);
    have += repeat;
  }
  if (all[256] == 0) return false;  // no end of block
  if (!codes.lit.build(all, nlen, false) || !codes.dist.build(all + nlen, ndist, false)) {
    return false;
  }
  codes.pack();
  return true;
}

const Codes& fixedCodes() {
  static const Codes codes = [] {
    Codes c;
    uint8_t lengths[288 + 32];
    std::fill(lengths, lengths + 144, 8);
    std::fill(lengths + 144, lengths + 256, 9);
    std::fill(lengths + 256, lengths + 280, 7);
    std::fill(lengths + 280, lengths + 288, 8);
    std::fill(lengths + 288, lengths + 320, 5);
    (void)c.lit.build(lengths, 288, false);
    (void)c.dist.build(lengths + 288, 32, false);
    c.pack();
    return c;
  }();
  return codes;
}

enum class BlockEnd { ok, fault, full };

// Room past the end of a stretch's symbols for a copy's last group of eight.
constexpr size_t kCopySlack = 8;

constexpr size_t kFirstBlockMax = 256 * 1024;

// DEFLATE's bits in a register, refilled 56 at a time; past the end of the
// data it reads zeros and remembers that it did.
class BitBuffer {
 public:
  BitBuffer(std::span<const uint8_t> data, BitPos pos)
      : base_(data.data()), p_(data.data() + pos / 8), end_(data.data() + data.size()) {
    refill();
    const unsigned drop = pos % 8;
    buf_ >>= drop;
    n_ -= drop;
  }
  // At least 56 bits in the register afterwards.
  void refill() {
    if (end_ - p_ >= 8) [[likely]] {
      buf_ |= load64(p_) << n_;
      p_ += (63 - n_) >> 3;
      n_ |= 56;
      return;
    }
    while (n_ <= 56) {
      if (p_ < end_) {
        buf_ |= uint64_t{*p_} << n_;
      } else {
        padded_ = true;
      }
      ++p_;
      n_ += 8;
    }
  }
  uint64_t bits() const { return buf_; }
  uint32_t take(unsigned n) {
    const auto v = static_cast<uint32_t>(buf_ & ((uint64_t{1} << n) - 1));
    drop(n);
    return v;
  }
  void drop(unsigned n) {
    buf_ >>= n;
    n_ -= n;
  }
  BitPos pos() const { return static_cast<BitPos>(p_ - base_) * 8 - n_; }
  // Whether bits past the end have been used.
  bool overrun() const { return padded_ && pos() > static_cast<BitPos>(end_ - base_) * 8; }

 private:
  const uint8_t* base_;
  const uint8_t* p_;
  const uint8_t* end_;
  uint64_t buf_ = 0;
  unsigned n_ = 0;
  bool padded_ = false;
};

// One block's symbols into `out` from `size` on, after its header. A match
// that reaches before the stretch's start becomes markers. `full` when the
// output would pass `maxSymbols` (the block is then incomplete); `out` has
// room for that many and kCopySlack more, which copies may scribble on.
BlockEnd decodeSymbols(Bits& in, std::span<const uint8_t> data, const Codes& codes, uint16_t* out,
                       size_t& size, size_t maxSymbols) {
  BitBuffer b(data, in.pos());
  size_t at = size;
  BlockEnd result;
  for (;;) {
    // Enough for a literal or length code with its extra bits and a
    // distance code with its extra bits: 15 + 5 + 15 + 13.
    b.refill();
    if (b.overrun()) {
      result = BlockEnd::fault;
      break;
    }
    const uint32_t e = codes.literalOrLength(b.bits());
    if ((e & kKindMask) == kLiteral) {
      if (at >= maxSymbols) {
        result = BlockEnd::full;
        break;
      }
      b.drop(e & 15);
      out[at++] = static_cast<uint16_t>(e >> 16);
      // A second literal fits in what is left of the register (56 - 15).
      const uint32_t next = codes.litPacked[b.bits() & 2047];
      if ((next & kKindMask) == kLiteral && next != 0 && at < maxSymbols) {
        b.drop(next & 15);
        out[at++] = static_cast<uint16_t>(next >> 16);
      }
      continue;
    }
    if ((e & kKindMask) != kLength) {
      result = (e & kKindMask) == kEnd ? BlockEnd::ok : BlockEnd::fault;
      if (result == BlockEnd::ok) b.drop(e & 15);
      break;
    }
    b.drop(e & 15);
    const unsigned length = (e >> 16) + b.take((e >> 8) & 15);
    const uint32_t d = codes.distance(b.bits());
    if ((d & kKindMask) == kInvalid) {
      result = BlockEnd::fault;
      break;
    }
    b.drop(d & 15);
    const size_t distance = (d >> 16) + b.take((d >> 8) & 15);
    if (at + length > maxSymbols) {
      result = BlockEnd::full;
      break;
    }
    uint16_t* to = out + at;
    if (distance > at) [[unlikely]] {
      unsigned i = 0;
      for (; i < length && distance > at + i; ++i) {
        to[i] = static_cast<uint16_t>(kMarker + kWindow - (distance - at - i));
      }
      for (; i < length; ++i) to[i] = out[at + i - distance];
    } else if (distance >= 8) {
      // Eight symbols at a time; the last group may run past the match.
      const uint16_t* from = out + (at - distance);
      for (unsigned i = 0; i < length; i += 8) std::memcpy(to + i, from + i, 16);
    } else {
      const uint16_t* from = out + (at - distance);
      for (unsigned i = 0; i < length; ++i) to[i] = from[i];
    }
    at += length;
  }
  in.seek(b.pos());
  size = at;
  return result;
}

// No marker in the last 32 KiB of symbols: the decoding can go on with
// plain bytes and zlib-ng from here.
bool cleanWindow(const uint16_t* s, size_t size) {
  if (size < kWindow) return false;
  for (size_t i = size; i-- > size - kWindow;) {
    if (s[i] >= kMarker) return false;
  }
  return true;
}

struct InflateEnd {
  void operator()(zng_stream* z) const {
    zng_inflateEnd(z);
    delete z;
  }
};

// Goes on from the clean boundary `at` with zlib-ng, into `s.plain`, to the
// first block boundary at or after `stopAt` (or the end of the final block).
// False when it found no boundary: the stretch then ends at `at`.
bool continuePlain(std::span<const uint8_t> data, BitPos at, BitPos stopAt, size_t room,
                   Stretch& s) {
  std::unique_ptr<zng_stream, InflateEnd> z(new zng_stream{});
  if (zng_inflateInit2(z.get(), -MAX_WBITS) != Z_OK) return false;
  uint8_t dictionary[kWindow];
  for (size_t i = 0; i < kWindow; ++i) {
    dictionary[i] = static_cast<uint8_t>(s.marked[s.marked.size() - kWindow + i]);  // all bytes
  }
  if (zng_inflateSetDictionary(z.get(), dictionary, kWindow) != Z_OK) return false;
  size_t byte = at / 8;
  if (at % 8 != 0) {
    if (zng_inflatePrime(z.get(), static_cast<int>(8 - at % 8), data[byte] >> (at % 8)) != Z_OK) {
      return false;
    }
    ++byte;
  }
  // Some room past the limit, for the block that crosses it.
  const size_t slack = room / 4;
  s.plain.reset(new uint8_t[room + slack]);
  z->next_out = s.plain.get();
  z->avail_out = static_cast<uint32_t>(room);
  z->next_in = data.data() + byte;
  const size_t stopByte = std::max<size_t>(byte, std::min<size_t>(stopAt / 8, data.size()));
  z->avail_in = static_cast<uint32_t>(stopByte - byte);
  // Up to the limit without stopping, then to the next boundary.
  int rc = zng_inflate(z.get(), Z_NO_FLUSH);
  size_t given = room;
  if (rc == Z_OK || rc == Z_BUF_ERROR) {
    z->avail_out += static_cast<uint32_t>(slack);
    given += slack;
    z->avail_in = static_cast<uint32_t>(data.data() + data.size() - z->next_in);
    rc = zng_inflate(z.get(), Z_BLOCK);
  }
  const bool boundary =
      rc == Z_STREAM_END || ((rc == Z_OK || rc == Z_BUF_ERROR) && (z->data_type & 128) != 0);
  if (!boundary) return false;
  const uint64_t taken = static_cast<uint64_t>(z->next_in - data.data());
  s.end = taken * 8 - static_cast<unsigned>(z->data_type & 7);
  s.final = rc == Z_STREAM_END;
  s.plainSize = given - z->avail_out;
  return true;
}

}  // namespace

BitPos findBlock(std::span<const uint8_t> data, BitPos from, BitPos to) {
  to = std::min<BitPos>(to, data.size() * 8);
  Bits in(data, from);
  Codes codes;
  for (BitPos base = from; base < to; base += 32) {
    // 32 positions at once: a block that is not the last (the first bit 0),
    // with dynamic codes (the type's bits 0 then 1) and no more length or
    // distance symbols than DEFLATE has (not the four high bits of either
    // count all set). The last block is one in a stream: not worth a guess.
    // The 48 bits from `base`, and for each candidate up to 74 more.
    const size_t byte = base / 8;
    const bool inside = byte + 24 <= data.size();
    uint64_t w;
    if (inside) [[likely]] {
      w = load64(data.data() + byte) >> (base % 8);
    } else {
      in.seek(base);
      w = uint64_t{in.peek(32)} | uint64_t{Bits(data, base + 32).peek(16)} << 32;
    }
    const uint64_t manyLengths = (w >> 4) & (w >> 5) & (w >> 6) & (w >> 7);
    const uint64_t manyDistances = (w >> 9) & (w >> 10) & (w >> 11) & (w >> 12);
    uint64_t candidates = ~w & ~(w >> 1) & (w >> 2) & ~manyLengths & ~manyDistances & 0xffffffff;
    if (to - base < 32) candidates &= (uint64_t{1} << (to - base)) - 1;
    while (candidates != 0) {
      const BitPos p = base + static_cast<unsigned>(std::countr_zero(candidates));
      candidates &= candidates - 1;
      unsigned ncode;
      uint64_t lengths;
      if (inside) [[likely]] {
        const BitPos at = p + 13;
        const uint64_t v = load64(data.data() + at / 8) >> (at % 8);  // 56 bits at least
        ncode = static_cast<unsigned>(v & 15) + 4;
        lengths = v >> 4;  // 52 bits: 17 lengths
        if (ncode > 17) {
          const BitPos rest = p + 17 + 51;
          lengths |= (load64(data.data() + rest / 8) >> (rest % 8) & 63) << 51;
        }
      } else {
        in.seek(p + 13);
        ncode = in.take(4) + 4;
        lengths = in.peek(30);
        in.seek(p + 47);
        lengths |= uint64_t{in.peek(27)} << 30;
      }
      if (!completeLengthsCode(lengths, ncode)) continue;
      in.seek(p + 3);
      if (readDynamic(in, codes) && !in.overrun()) return p;
    }
  }
  return to;
}

bool decodeStretch(std::span<const uint8_t> data, BitPos start, BitPos stopAt, size_t maxBytes,
                   Stretch& out, const std::function<void()>& started,
                   const std::function<bool()>& wanted) {
  out.start = start;
  out.end = start;
  out.final = false;
  out.plain.reset();
  out.plainSize = 0;
  // Markers take two bytes each.
  const size_t maxSymbols = maxBytes / 2;
  Symbols& m = out.marked;
  m.resize(maxSymbols + kCopySlack);  // not initialized: only what is decoded is touched
  size_t size = 0;
  Bits in(data, start);
  Codes dynamic;
  bool first = true;
  bool ok = true;
  for (;;) {
    if (!first) {
      out.end = in.pos();
      if (out.final || out.end >= stopAt || (wanted && !wanted())) break;
      if (cleanWindow(m.data(), size)) {
        m.resize(size);
        const size_t room = maxBytes - 2 * size;
        if (!continuePlain(data, out.end, stopAt, room, out)) {
          out.plain.reset();
          out.plainSize = 0;
        }
        return true;
      }
    }
    const size_t before = size;
    // A first block longer than any encoder makes is a guess gone wrong
    // that happens to decode (repetitive data does): give up on it early.
    const size_t blockMax = first ? std::min(maxSymbols, kFirstBlockMax) : maxSymbols;
    const bool final = in.take(1) != 0;
    const uint32_t type = in.take(2);
    BlockEnd result = BlockEnd::fault;
    if (type == 0) {
      in.seek((in.pos() + 7) & ~BitPos{7});
      const uint32_t len = in.take(16);
      const uint32_t nlen = in.take(16);
      const size_t byte = in.pos() / 8;
      if (len == (~nlen & 0xffff) && !in.overrun() && byte + len <= data.size() &&
          before + len <= blockMax) {
        std::copy(data.begin() + byte, data.begin() + byte + len, m.begin() + size);
        size += len;
        in.skip(8 * len);
        result = BlockEnd::ok;
      } else if (before + len > blockMax) {
        result = BlockEnd::full;
      }
    } else if (type == 1) {
      result = decodeSymbols(in, data, fixedCodes(), m.data(), size, blockMax);
    } else if (type == 2 && readDynamic(in, dynamic)) {
      result = decodeSymbols(in, data, dynamic, m.data(), size, blockMax);
    }
    if (result == BlockEnd::ok && in.overrun()) result = BlockEnd::fault;
    if (result != BlockEnd::ok) {
      // The stretch ends at the last boundary it reached; the reader decodes
      // the rest itself, and finds the fault if there is one.
      size = before;
      ok = !first;
      break;
    }
    out.final = final;
    if (first && started) started();
    first = false;
  }
  m.resize(size);
  return ok;
}

bool resolve(const Stretch& s, std::span<const uint8_t> window, std::vector<uint8_t>& out) {
  const size_t missing = kWindow - window.size();
  const uint16_t* m = s.marked.data();
  const size_t n = s.marked.size();
  if (missing > 0) {
    for (size_t i = 0; i < n; ++i) {
      if (m[i] >= kMarker && static_cast<size_t>(m[i] - kMarker) < missing) return false;
    }
  }
  // Every symbol through one table, bytes and window alike: no branch.
  std::array<uint8_t, kMarker + kWindow> table;
  for (unsigned b = 0; b < kMarker; ++b) table[b] = static_cast<uint8_t>(b);
  std::fill_n(table.begin() + kMarker, missing, 0);
  std::copy(window.begin(), window.end(), table.begin() + kMarker + missing);
  out.resize(n);
  for (size_t i = 0; i < n; ++i) out[i] = table[m[i]];
  return true;
}

}  // namespace ahead

using ahead::BitPos;

struct InflateAhead::Claim {
  uint64_t index = 0;
  // Guarded by the object's mutex.
  bool started = false;  // `start` is known
  BitPos start = 0;
  bool done = false;
  bool ok = false;
  // Written by the helper before `done`, read by the reader after.
  ahead::Stretch stretch;
};

// The reader's zlib-ng decoder over the entry's compressed data, which it
// reads by position in pieces, never past the limit it is given, so that it
// can be stopped exactly where a helper's stretch should begin.
class InflateAhead::Decoder {
 public:
  static constexpr size_t kInput = 256 * 1024;

  Decoder(const File& file, uint64_t pos, uint64_t length)
      : file_(file), pos_(pos), length_(length), in_(new uint8_t[kInput]) {
    ok_ = zng_inflateInit2(&z_, -MAX_WBITS) == Z_OK;
  }
  ~Decoder() {
    if (ok_) zng_inflateEnd(&z_);
  }

  enum class Status { outFull, limit, end, fault };

  // Inflates into `out` until it is full, the stream ends, or every byte up
  // to `limit` has been taken; the fault, when there is one, in `err`.
  Status decode(std::span<uint8_t> out, uint64_t limit, int flush, size_t& produced, Error& err) {
    if (!ok_) {
      err = Error::reason(ENOMEM);
      return Status::fault;
    }
    z_.next_out = out.data();
    z_.avail_out = static_cast<uint32_t>(std::min<size_t>(out.size(), UINT_MAX));
    const uint32_t room = z_.avail_out;
    limit = std::min(limit, length_);
    for (;;) {
      if (z_.avail_in == 0 && fed_ < limit && !readErr_) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(kInput, limit - fed_));
        ReadResult r = file_.readAt(std::span(in_.get(), n), pos_ + fed_);
        fed_ += r.n;
        z_.next_in = in_.get();
        z_.avail_in = static_cast<uint32_t>(r.n);
        if (r.err) readErr_ = r.err;
      }
      const int rc = zng_inflate(&z_, flush);
      produced = room - z_.avail_out;
      if (rc == Z_STREAM_END) {
        err = Error::eof();
        return Status::end;
      }
      if (rc == Z_DATA_ERROR || rc == Z_NEED_DICT) {
        err = Error::corruptDeflate(taken());
        return Status::fault;
      }
      if (rc == Z_MEM_ERROR) {
        err = Error::reason(ENOMEM);
        return Status::fault;
      }
      if (z_.avail_out == 0) return Status::outFull;
      if (z_.avail_in == 0 && (fed_ >= limit || readErr_)) {
        if (readErr_ || fed_ >= length_) {
          // The data ran out, or could not be read, before the final block.
          err = !readErr_ || readErr_.isEof() ? Error::unexpectedEof() : readErr_;
          return Status::fault;
        }
        return Status::limit;
      }
      if (flush == Z_BLOCK && (z_.data_type & 128) != 0) return Status::limit;
    }
  }

  // Compressed bytes taken so far, and the bit the decoder stands at when it
  // is at a block boundary.
  uint64_t taken() const { return fed_ - z_.avail_in; }
  uint64_t fed() const { return fed_; }
  bool atBoundary(BitPos at) const {
    return (z_.data_type & 128) != 0 && taken() * 8 - static_cast<unsigned>(z_.data_type & 7) == at;
  }

  // The decoder's last 32 KiB of output.
  void dictionary(std::vector<uint8_t>& out) {
    out.resize(ahead::kWindow);
    uint32_t n = 0;
    (void)zng_inflateGetDictionary(&z_, out.data(), &n);
    out.resize(n);
  }

  // Starts over at the block boundary `at`, `window` the bytes before it.
  Error restart(BitPos at, std::span<const uint8_t> window) {
    if (zng_inflateReset(&z_) != Z_OK ||
        zng_inflateSetDictionary(&z_, window.data(), static_cast<uint32_t>(window.size())) !=
            Z_OK) {
      return Error::reason(ENOMEM);
    }
    fed_ = at / 8;
    z_.avail_in = 0;
    if (at % 8 != 0) {
      uint8_t byte = 0;
      ReadResult r = file_.readAt(std::span(&byte, 1), pos_ + fed_);
      if (r.n != 1) return r.err && !r.err.isEof() ? r.err : Error::unexpectedEof();
      ++fed_;
      (void)zng_inflatePrime(&z_, static_cast<int>(8 - at % 8), byte >> (at % 8));
    }
    return {};
  }

 private:
  const File& file_;
  const uint64_t pos_;
  const uint64_t length_;
  zng_stream z_{};
  bool ok_ = false;
  std::unique_ptr<uint8_t[]> in_;
  uint64_t fed_ = 0;
  Error readErr_;
};

InflateAhead::InflateAhead(const File& file, uint64_t pos, uint64_t length)
    : file_(file), pos_(pos), length_(length), z_(std::make_unique<Decoder>(file, pos, length)) {}

InflateAhead::~InflateAhead() = default;

ReadResult InflateAhead::end(size_t produced, Error outcome) {
  ended_ = true;
  outcome_ = std::move(outcome);
  serving_.clear();
  serving_.shrink_to_fit();
  servingClaim_.reset();
  target_.reset();
  stop();
  return {produced, outcome_};
}

void InflateAhead::stop() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    claims_.clear();
  }
  changed_.notify_all();
}

size_t InflateAhead::stretchesUsed() const {
  std::lock_guard lock(mutex_);
  return used_;
}

void InflateAhead::dropClaim(uint64_t index) {
  std::lock_guard lock(mutex_);
  claims_.erase(index);
}

void InflateAhead::plan() {
  planned_ = true;
  target_.reset();
  const uint64_t at = z_->fed();
  // The stretch the decoder is in may still have a helper's start ahead of
  // it; the first stretch is always the reader's.
  uint64_t next = std::max<uint64_t>(1, at / kStretchInput);
  std::unique_lock lock(mutex_);
  for (;; ++next) {
    readerAt_ = next - 1;
    std::erase_if(claims_, [next](const auto& c) { return c.first < next; });
    changed_.notify_all();
    if (next >= stretches()) {
      limit_ = length_;
      return;
    }
    const uint64_t nominal = next * kStretchInput;
    const auto it = claims_.find(next);
    if (it == claims_.end()) {
      // Nobody has it: the reader decodes it too.
      if (nominal > at) {
        limit_ = nominal;
        return;
      }
      continue;
    }
    const std::shared_ptr<Claim> c = it->second;
    if (!c->started && !c->done && nominal > at) {
      // Its start is not known yet: decode up to its nominal start, and
      // look again from there. The reader never waits for a helper: a
      // stretch not started by then is the reader's.
      limit_ = nominal;
      return;
    }
    if (c->started && !(c->done && !c->ok) && c->start / 8 >= at) {
      target_ = c;
      limit_ = c->start / 8;
      return;
    }
    claims_.erase(next);
  }
}

bool InflateAhead::takeForServing(const std::shared_ptr<Claim>& c) {
  {
    std::lock_guard lock(mutex_);
    if (!c->done || !c->ok) return false;
  }
  if (!ahead::resolve(c->stretch, window_, serving_)) return false;
  std::lock_guard lock(mutex_);
  servingClaim_ = c;
  served_ = 0;
  readerAt_ = c->index;
  ++used_;
  changed_.notify_all();
  return true;
}

void InflateAhead::afterServed() {
  const std::shared_ptr<Claim> c = std::move(servingClaim_);
  const ahead::Stretch& s = c->stretch;
  // The bytes before what comes next: the last 32 KiB of the old window,
  // the resolved part and the plain part.
  std::vector<uint8_t> window;
  window.reserve(ahead::kWindow);
  const size_t total = window_.size() + serving_.size() + s.plainSize;
  size_t skip = total > ahead::kWindow ? total - ahead::kWindow : 0;
  auto append = [&](const uint8_t* p, size_t n) {
    const size_t cut = std::min(skip, n);
    skip -= cut;
    window.insert(window.end(), p + cut, p + n);
  };
  append(window_.data(), window_.size());
  append(serving_.data(), serving_.size());
  append(s.plain.get(), s.plainSize);
  window_ = std::move(window);
  serving_.clear();
  dropClaim(c->index);
  const BitPos at = s.end;
  // Chained: the next stretch begins where this one ended.
  std::shared_ptr<Claim> next;
  {
    std::unique_lock lock(mutex_);
    const uint64_t index = at / 8 / kStretchInput;
    std::erase_if(claims_, [index](const auto& k) { return k.first < index; });
    const auto it = claims_.find(index);
    if (it != claims_.end() && index > c->index) {
      next = it->second;
      if (!next->done || next->start != at) next.reset();
    }
  }
  if (next && takeForServing(next)) return;
  planned_ = false;
  if (Error err = z_->restart(at, window_)) {
    (void)end(0, std::move(err));
  }
}

ReadResult InflateAhead::read(std::span<uint8_t> out) {
  if (out.empty()) return {};
  size_t produced = 0;
  for (;;) {
    if (tailServed_ < tailSize_) {
      const size_t n = std::min(tailSize_ - tailServed_, out.size() - produced);
      std::memcpy(out.data() + produced, tail_.data() + tailServed_, n);
      tailServed_ += n;
      produced += n;
      if (produced == out.size()) return {produced, {}};
    }
    if (ended_) return {produced, outcome_};
    if (servingClaim_) {
      const ahead::Stretch& s = servingClaim_->stretch;
      const size_t total = serving_.size() + s.plainSize;
      while (served_ < total && produced < out.size()) {
        const bool head = served_ < serving_.size();
        const uint8_t* from =
            head ? serving_.data() + served_ : s.plain.get() + (served_ - serving_.size());
        const size_t left = head ? serving_.size() - served_ : total - served_;
        const size_t n = std::min(left, out.size() - produced);
        std::memcpy(out.data() + produced, from, n);
        produced += n;
        served_ += n;
      }
      if (served_ < total) return {produced, {}};
      if (s.final) return end(produced, Error::eof());
      afterServed();
      if (ended_) return {produced, outcome_};
      if (produced == out.size()) return {produced, {}};
      continue;
    }
    if (!planned_) plan();
    size_t n = 0;
    Error err;
    const Decoder::Status status = z_->decode(out.subspan(produced), limit_, Z_NO_FLUSH, n, err);
    produced += n;
    switch (status) {
      case Decoder::Status::outFull: return {produced, {}};
      case Decoder::Status::end:
      case Decoder::Status::fault: return end(produced, std::move(err));
      case Decoder::Status::limit: break;
    }
    if (!target_) {
      planned_ = false;
      continue;
    }
    // Every byte before the stretch's first one is taken: one more (when the
    // stretch begins inside it) says whether a block ends exactly there. The
    // few symbols it may finish go out before anything after them.
    const BitPos start = target_->start;
    if (start % 8 != 0) {
      const Decoder::Status last = z_->decode(tail_, start / 8 + 1, Z_BLOCK, n, err);
      tailSize_ = n;
      tailServed_ = 0;
      if (last == Decoder::Status::end || last == Decoder::Status::fault) {
        (void)end(0, std::move(err));
        continue;
      }
    }
    const std::shared_ptr<Claim> c = std::move(target_);
    planned_ = false;
    if (z_->atBoundary(start)) {
      z_->dictionary(window_);
      if (takeForServing(c)) continue;
    }
    dropClaim(c->index);
  }
}

bool InflateAhead::stopping() const {
  std::lock_guard lock(mutex_);
  return stopped_;
}

bool InflateAhead::help() {
  std::shared_ptr<Claim> c;
  uint64_t index = 0;
  std::optional<BitPos> known;
  {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (stopped_) return false;
      index = std::max(nextClaim_, readerAt_ + kLead);
      if (index >= stretches()) return false;
      if (index <= readerAt_ + kAhead) break;
      changed_.wait(lock);
    }
    nextClaim_ = index + 1;
    c = std::make_shared<Claim>();
    c->index = index;
    claims_[index] = c;
    // Right after a stretch a helper finished: that one's end is a block's
    // start in this one, no guess needed.
    if (lastDone_ + 1 == index && lastEnd_ >= index * kStretchInput * 8) known = lastEnd_;
  }
  // The stretch's data, and some beyond for the block that crosses its end.
  const uint64_t from = index * kStretchInput;
  const uint64_t to = std::min(length_, from + kStretchInput + kStretchInput / 4);
  std::vector<uint8_t> data(static_cast<size_t>(to - from));
  ReadResult r = file_.readAt(data, pos_ + from);
  bool ok = !r.err;
  ahead::Stretch& s = c->stretch;
  if (ok) {
    const BitPos stopAt = BitPos{kStretchInput} * 8;
    ok = false;
    // Guesses that decode a block and then fail are rare in real streams;
    // data that keeps making them is left to the reader.
    constexpr int kGuesses = 16;
    BitPos p = 0;
    for (int guess = 0; guess < kGuesses && !stopping(); ++guess, ++p) {
      if (guess == 0 && known && *known - from * 8 < stopAt) {
        p = *known - from * 8;
      } else {
        p = ahead::findBlock(data, p, stopAt);
      }
      if (p >= stopAt) break;
      // The reader plans its own decoding by where the stretch starts.
      const auto started = [&, p] {
        {
          std::lock_guard lock(mutex_);
          c->start = from * 8 + p;
          c->started = true;
        }
        changed_.notify_all();
      };
      // A stretch the reader has given up on, or passed, is not finished.
      const auto wanted = [&] {
        std::lock_guard lock(mutex_);
        const auto it = claims_.find(index);
        return !stopped_ && it != claims_.end() && it->second == c;
      };
      if (ahead::decodeStretch(data, p, stopAt, kStretchBytes, s, started, wanted)) {
        ok = true;
        break;
      }
    }
  }
  std::lock_guard lock(mutex_);
  if (ok) {
    // Positions from the entry's first bit.
    s.start += from * 8;
    s.end += from * 8;
    if (!s.final) {
      lastDone_ = index;
      lastEnd_ = s.end;
    }
  }
  c->ok = ok;
  c->done = true;
  changed_.notify_all();
  return true;
}

}  // namespace quorvel::zip
