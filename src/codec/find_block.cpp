#include "codec/find_block.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "codec/load64.h"

namespace quorvel::codec {
namespace {

// DEFLATE's bits, least significant first. Reading past the end gives zeros
// and is noticed by overrun().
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
  bool overrun() const { return pos_ > data_.size() * 8; }

 private:
  std::span<const uint8_t> data_;
  BitPos pos_;
};

// zlib's rules for a code's lengths: none over-subscribed, and an incomplete
// code only where it is a single code of one bit, never for the code
// lengths' code; a code with no lengths at all decodes nothing and is valid
// except as the code lengths' code.
bool validLengths(const std::array<uint16_t, 16>& count, bool codeLengths) {
  unsigned max = 0;
  for (unsigned len = 15; len > 0; --len) {
    if (count[len] != 0) {
      max = len;
      break;
    }
  }
  if (max == 0) return !codeLengths;
  int left = 1;
  for (unsigned len = 1; len <= 15; ++len) {
    left = (left << 1) - count[len];
    if (left < 0) return false;
  }
  return left == 0 || (!codeLengths && max == 1);
}

// The code lengths' code: at most 7 bits a code, decoded by one look-up.
class LengthsCode {
 public:
  bool build(const uint8_t (&lengths)[19]) {
    std::array<uint16_t, 16> count{};
    for (uint8_t l : lengths) ++count[l];
    count[0] = 0;
    if (!validLengths(count, true)) return false;
    table_.fill(0);
    // Canonical codes: each length's first code follows the shorter ones'.
    std::array<uint16_t, 16> next{};
    unsigned code = 0;
    for (unsigned len = 1; len <= 7; ++len) {
      next[len] = static_cast<uint16_t>(code);
      code = (code + count[len]) << 1;
    }
    for (unsigned sym = 0; sym < 19; ++sym) {
      const unsigned len = lengths[sym];
      if (len == 0) continue;
      const unsigned c = reverse(next[len]++, len);
      for (unsigned e = c; e < 128; e += 1u << len) {
        table_[e] = static_cast<uint8_t>(sym << 3 | len);
      }
    }
    return true;
  }
  // The next symbol; the code is complete, so every 7 bits begin one.
  unsigned decode(Bits& in) const {
    const uint8_t e = table_[in.peek(7)];
    in.skip(e & 7);
    return e >> 3;
  }

 private:
  static unsigned reverse(unsigned code, unsigned len) {
    unsigned r = 0;
    for (unsigned i = 0; i < len; ++i, code >>= 1) r = (r << 1) | (code & 1);
    return r;
  }
  std::array<uint8_t, 128> table_{};  // symbol << 3 | length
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
bool validDynamicHeader(Bits& in) {
  const unsigned nlen = in.take(5) + 257;
  const unsigned ndist = in.take(5) + 1;
  const unsigned ncode = in.take(4) + 4;
  if (nlen > 286 || ndist > 30) return false;
  uint8_t lengths[19] = {};
  for (unsigned i = 0; i < ncode; ++i) lengths[kLengthOrder[i]] = static_cast<uint8_t>(in.take(3));
  LengthsCode lengthsCode;
  if (!lengthsCode.build(lengths)) return false;
  // Each code's lengths counted as they come, and its Kraft sum in units of
  // 2^-15: an over-subscribed code is refused as soon as it is, which is
  // where most guesses at a header end.
  std::array<uint16_t, 16> count[2] = {};
  uint32_t used[2] = {0, 0};
  const auto add = [&](unsigned at, unsigned len) {
    if (len == 0) return true;
    const int code = at < nlen ? 0 : 1;
    ++count[code][len];
    used[code] += uint32_t{1} << (15 - len);
    return used[code] <= (uint32_t{1} << 15);
  };
  unsigned have = 0;
  unsigned last = 0;
  bool endOfBlock = false;
  while (have < nlen + ndist) {
    const unsigned sym = lengthsCode.decode(in);
    if (sym < 16) {
      if (have == 256) endOfBlock = sym != 0;
      if (!add(have++, sym)) return false;
      last = sym;
      continue;
    }
    unsigned value = 0;
    unsigned repeat;
    if (sym == 16) {
      if (have == 0) return false;
      value = last;
      repeat = 3 + in.take(2);
    } else if (sym == 17) {
      repeat = 3 + in.take(3);
    } else {
      repeat = 11 + in.take(7);
    }
    if (have + repeat > nlen + ndist) return false;
    if (have <= 256 && 256 < have + repeat) endOfBlock = value != 0;
    for (unsigned i = 0; i < repeat; ++i) {
      if (!add(have + i, value)) return false;
    }
    have += repeat;
    last = value;
  }
  return endOfBlock && validLengths(count[0], false) && validLengths(count[1], false);
}

}  // namespace

BitPos findBlock(std::span<const uint8_t> data, BitPos from, BitPos to) {
  to = std::min<BitPos>(to, data.size() * 8);
  Bits in(data, from);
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
      if (validDynamicHeader(in) && !in.overrun()) return p;
    }
  }
  return to;
}

}  // namespace quorvel::codec
