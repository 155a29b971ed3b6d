#pragma once

// The one table of compression methods: what is known about each (its
// number as archives record it, its name, its decoder). The archive reader
// asks it whether a method is read and for a decoder of one; a method is
// added here as one row, with its decoder in a file of its own
// (decoder.h).

#include <cstdint>
#include <memory>
#include <span>

#include "codec/decoder.h"

namespace quorvel::codec {

inline constexpr uint16_t kMethodStored = 0;
inline constexpr uint16_t kMethodDeflate = 8;
inline constexpr uint16_t kMethodDeflate64 = 9;

struct Method {
  uint16_t number;
  const char* name;
  // A new decoder, ready for a stream; null for a method whose data is the
  // content itself (stored).
  std::unique_ptr<Decoder> (*makeDecoder)();
  // Whether its data may be decoded ahead on several threads
  // (inflate_ahead.h): DEFLATE alone.
  bool decodesAhead;
};

// Every method read, in number order.
std::span<const Method> methods();

// The row of `number`, or null when that method is not read.
const Method* findMethod(uint16_t number);

}  // namespace quorvel::codec
