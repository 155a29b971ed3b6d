#pragma once

// The one reading of a local header. Only its signature, flags and two
// lengths count: everything else comes from the central directory.

#include <cstdint>
#include <optional>
#include <span>

#include "base/error.h"
#include "base/io.h"

namespace quorvel::zip {

struct LocalHeader {
  uint16_t flags = 0;
  uint16_t nameLength = 0;
  uint16_t extraLength = 0;
  // From the header's first byte to its entry's data.
  uint64_t size() const;
};

// The header whose fixed part begins `record`; null when it is shorter than
// that or the signature is not a local header's.
std::optional<LocalHeader> parseLocalHeader(std::span<const uint8_t> record);

// The local header at `at` of `file`: the read's fault, eof when the file
// ends inside its fixed part, notValid when no local header begins there.
Result<LocalHeader> readLocalHeader(const PositionalReader& file, uint64_t at);

}  // namespace quorvel::zip
