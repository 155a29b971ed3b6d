/*
 * Walks the extra fields by tag and size up to the first Unicode Path body, and returns a copy of
 * its name if the checks pass.
 */
#include "zip/unicode_path.h"

#include <zlib-ng.h>

#include "unicode/unicode.h"
#include "zip/records.h"

namespace quorvel::zip {

std::optional<std::string> unicodePathName(std::span<const uint8_t> extra,
                                           std::string_view storedName) {
  LeCursor fields(extra);
  while (fields.remaining() >= 4) {
    const uint16_t tag = fields.u16();
    const uint16_t size = fields.u16();
    if (size > fields.remaining()) return std::nullopt;
    // Taking the body moves the outer cursor past it, so the continue below lands on the next tag
    // and reads here cannot run into a neighbour.
    LeCursor field(fields.bytes(size));
    if (tag != kUnicodePathTag) continue;
    const uint8_t version = field.u8();
    const uint32_t crc = field.u32();
    if (!field.ok() || version != 1) return std::nullopt;
    const auto bytes = field.bytes(field.remaining());
    const std::string_view name(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const auto storedCrc =
        zng_crc32_z(0, reinterpret_cast<const uint8_t*>(storedName.data()), storedName.size());
    if (crc != storedCrc || name.empty() || !unicode::isWellFormedUtf8(name)) return std::nullopt;
    return std::string(name);
  }
  return std::nullopt;
}

}  // namespace quorvel::zip
