#pragma once

// zlib's own Deflate64 decoder (third_party/infback9, built for the tests
// alone): the whole stream at once through its callbacks, as the oracle that
// the resumable decoder in src/codec/inflate64.h is held against.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace quorvel::testing {

struct ReferenceInflate {
  enum Outcome { end, corrupt, truncated, overLimit } outcome;
  // The output it delivered: all of it at the end; before a fault or a cut
  // only whole 64 KiB windows (it hands its window out only when full).
  std::string out;
  std::string message;  // its text for a fault
};

// Decodes `stream`, stopping with overLimit once more than `limit` bytes came out.
ReferenceInflate referenceInflate64(std::span<const uint8_t> stream, size_t limit);

}  // namespace quorvel::testing
