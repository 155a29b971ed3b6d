#pragma once

#include <cstdint>
#include <span>

#include "base/error.h"

namespace quorvel::zip {

// Where written bytes go: the archive file, or in tests a vector or a counter
// that stands in for gigabytes of output.
class Sink {
 public:
  virtual ~Sink() = default;
  // Takes all of `bytes` or fails.
  virtual Error write(std::span<const uint8_t> bytes) = 0;
};

}  // namespace quorvel::zip
