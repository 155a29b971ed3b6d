#pragma once

// The one contract every decompressor keeps, so that the content layers of
// an archive read any method the same way: give input, take output, until
// the stream ends or breaks. A new method is a class keeping it, in a file
// of its own, and a row of the method table (methods.h).
//
// Threads: one decoder serves one stream on one thread at a time.

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/error.h"

namespace quorvel::codec {

class Decoder {
 public:
  enum class Status {
    needInput,  // the input given is used up; give more with feed()
    outFull,    // the output buffer is full
    end,        // the stream is decoded and every byte delivered
    corrupt,    // the data breaks the format; consumed() says where
    noMemory,   // the decoder could not get the memory it needs
  };

  virtual ~Decoder() = default;

  // Ready for a new stream; the input given before is forgotten.
  virtual void reset() = 0;
  // The next piece of compressed input, which must stay valid until the
  // decoder asks for more (needInput) or is reset. Only after needInput, or
  // before the first decode().
  virtual void feed(std::span<const uint8_t> input) = 0;
  // Decodes into `out`, setting `produced` to the bytes written. Returns as
  // soon as `out` is full, the input is used up, the stream ended or a fault
  // was found; end, corrupt and noMemory repeat on every later call.
  virtual Status decode(std::span<uint8_t> out, size_t& produced) = 0;
  // Compressed bytes taken so far: at a fault, where it was found.
  virtual uint64_t consumed() const = 0;
};

// The error of a decoder that stopped with `status` after taking `consumed`
// bytes: corruptData or the system's out-of-memory; nothing for the others.
Error decoderFault(Decoder::Status status, uint64_t consumed);

}  // namespace quorvel::codec
