#include "zip/local_header.h"

#include <algorithm>
#include <array>

#include "zip/records.h"

namespace quorvel::zip {

uint64_t LocalHeader::size() const {
  return kLocalHeaderSize + uint64_t{nameLength} + uint64_t{extraLength};
}

std::optional<LocalHeader> parseLocalHeader(std::span<const uint8_t> record) {
  LeCursor c(record.first(std::min(record.size(), kLocalHeaderSize)));
  if (c.u32() != kLocalHeaderSignature) return std::nullopt;
  LocalHeader h;
  c.skip(2);  // version needed
  h.flags = c.u16();
  c.skip(18);  // method, time, date, CRC-32, sizes
  h.nameLength = c.u16();
  h.extraLength = c.u16();
  if (!c.ok()) return std::nullopt;
  return h;
}

Result<LocalHeader> readLocalHeader(const PositionalReader& file, uint64_t at) {
  std::array<uint8_t, kLocalHeaderSize> fixed;
  const ReadResult r = file.readAt(fixed, at);
  if (r.n < fixed.size()) return r.err && !r.err.isEof() ? r.err : Error::eof();
  std::optional<LocalHeader> h = parseLocalHeader(fixed);
  if (!h) return Error::notValid();
  return *h;
}

}  // namespace quorvel::zip
