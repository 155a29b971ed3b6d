#include "zip/other_formats.h"

#include <algorithm>
#include <string_view>

namespace quorvel::zip {

namespace {

bool startsWith(std::span<const uint8_t> head, size_t at, std::string_view magic) {
  return head.size() >= at + magic.size() &&
         std::equal(magic.begin(), magic.end(), head.begin() + static_cast<ptrdiff_t>(at),
                    [](char m, uint8_t b) { return static_cast<uint8_t>(m) == b; });
}

using namespace std::string_view_literals;

}  // namespace

std::optional<messages::Sentence> otherFormat(std::span<const uint8_t> head) {
  struct Magic {
    size_t at;
    std::string_view bytes;
    messages::Sentence format;
  };
  // Each long enough that text or another format cannot start with it by
  // chance: bzip2's with its block or end-of-stream magic, gzip's with its
  // one method (DEFLATE), CAB's with its reserved zeros.
  static constexpr Magic kMagic[] = {
      {0, "7z\xBC\xAF\x27\x1C"sv, messages::kNotZip7z},
      {0, "Rar!\x1A\x07\x00"sv, messages::kNotZipRar},
      {0, "Rar!\x1A\x07\x01\x00"sv, messages::kNotZipRar},
      {0, "\x1F\x8B\x08"sv, messages::kNotZipGzip},
      {0, "\xFD\x37zXZ\x00"sv, messages::kNotZipXz},
      {0, "\x28\xB5\x2F\xFD"sv, messages::kNotZipZstd},
      {257, "ustar\x00"sv, messages::kNotZipTar},
      {257, "ustar  \x00"sv, messages::kNotZipTar},
      {0, "MSCF\x00\x00\x00\x00"sv, messages::kNotZipCab},
      {0, "ALZ\x01"sv, messages::kNotZipAlz},
      {0, "EGGA"sv, messages::kNotZipEgg},
  };
  for (const Magic& m : kMagic) {
    if (startsWith(head, m.at, m.bytes)) return m.format;
  }
  // "BZh", the block size, then a block's magic or the end of an empty stream.
  if (startsWith(head, 0, "BZh") && head.size() >= 10 && head[3] >= '1' && head[3] <= '9' &&
      (startsWith(head, 4, "\x31\x41\x59\x26\x53\x59"sv) ||
       startsWith(head, 4, "\x17\x72\x45\x38\x50\x90"sv))) {
    return messages::kNotZipBzip2;
  }
  return std::nullopt;
}

}  // namespace quorvel::zip
