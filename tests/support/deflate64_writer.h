#pragma once

// Deflate64 streams for tests, written by hand: no peer here can make a
// stream with exactly the blocks, lengths and distances a test needs.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace quorvel::testing {

// Writes a Deflate64 stream bit by bit with stored and fixed-code blocks,
// and keeps the content it decodes to, so a test can place exactly the
// lengths, distances and block boundaries it needs.
class StreamWriter {
 public:
  void bits(uint32_t value, unsigned n) {
    for (unsigned i = 0; i < n; i++) {
      if (used_ == 0) bytes_.push_back('\0');
      bytes_.back() = static_cast<char>(bytes_.back() | (((value >> i) & 1) << used_));
      used_ = (used_ + 1) % 8;
    }
  }
  // A prefix code goes out from its most significant bit.
  void code(uint32_t value, unsigned n) {
    for (unsigned i = n; i-- > 0;) bits((value >> i) & 1, 1);
  }
  void fixedBlock(bool final) {
    bits(final, 1);
    bits(1, 2);
  }
  void symbol(unsigned s) {
    if (s < 144)
      code(0x30 + s, 8);
    else if (s < 256)
      code(0x190 + s - 144, 9);
    else if (s < 280)
      code(s - 256, 7);
    else
      code(0xc0 + s - 280, 8);
  }
  void literal(uint8_t b) {
    symbol(b);
    content.push_back(static_cast<char>(b));
  }
  void endOfBlock() { symbol(256); }
  // Lengths up to 258 use codes 257-284 unless `long285`; longer ones 285.
  void match(unsigned length, unsigned distance, bool long285 = false) {
    static constexpr unsigned kBase[28] = {3,  4,  5,  6,   7,   8,   9,   10, 11, 13,
                                           15, 17, 19, 23,  27,  31,  35,  43, 51, 59,
                                           67, 83, 99, 115, 131, 163, 195, 227};
    if (long285 || length > 258) {
      symbol(285);
      bits(length - 3, 16);
    } else {
      unsigned s = 27;
      while (kBase[s] > length) s--;
      symbol(257 + s);
      const unsigned extra = s < 8 ? 0 : (s - 4) / 4;
      bits(length - kBase[s], extra);
    }
    unsigned d = 0;
    while (d < 31 && distanceBase(d + 1) <= distance) d++;
    code(d, 5);
    bits(distance - distanceBase(d), d < 4 ? 0 : d / 2 - 1);
    for (unsigned i = 0; i < length; i++) content.push_back(content[content.size() - distance]);
  }
  void stored(bool final, const std::string& data) {
    bits(final, 1);
    bits(0, 2);
    used_ = 0;
    bits(static_cast<uint32_t>(data.size()), 16);
    bits(static_cast<uint32_t>(~data.size()), 16);
    bytes_ += data;
    content += data;
  }
  std::vector<uint8_t> stream() const { return {bytes_.begin(), bytes_.end()}; }

  std::string content;

 private:
  static unsigned distanceBase(unsigned d) {
    if (d < 4) return d + 1;
    const unsigned extra = d / 2 - 1;
    return (1u << (extra + 1)) + (d & 1) * (1u << extra) + 1;
  }
  std::string bytes_;
  unsigned used_ = 0;  // bits used in the last byte
};

// `data` as one fixed-code block, with a plain search for repeats: every
// length (up to 65,538, code 285) and distance (up to 64 KiB, codes 30 and 31)
// that the data offers.
inline std::string deflate64(const std::string& data) {
  StreamWriter w;
  w.fixedBlock(true);
  std::unordered_map<uint32_t, size_t> last;
  size_t i = 0;
  while (i < data.size()) {
    if (i + 3 <= data.size()) {
      const uint32_t key = uint32_t(uint8_t(data[i])) | uint32_t(uint8_t(data[i + 1])) << 8 |
                           uint32_t(uint8_t(data[i + 2])) << 16;
      auto it = last.find(key);
      const size_t from = it == last.end() ? i : it->second;
      last[key] = i;
      if (from < i && i - from <= 65536) {
        size_t len = 0;
        while (len < 65538 && i + len < data.size() && data[from + len] == data[i + len]) len++;
        if (len >= 3) {
          w.match(static_cast<unsigned>(len), static_cast<unsigned>(i - from));
          i += len;
          continue;
        }
      }
    }
    w.literal(static_cast<uint8_t>(data[i++]));
  }
  w.endOfBlock();
  const std::vector<uint8_t> bytes = w.stream();
  return {bytes.begin(), bytes.end()};
}

}  // namespace quorvel::testing
