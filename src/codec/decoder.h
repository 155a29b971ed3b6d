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
#include <string_view>

#include "base/error.h"
#include "codec/memory.h"

namespace quorvel::codec {

// What an entry tells the decoder of its data, before the first decode().
// The methods whose data has no end of its own (PPMd, LZMA without its end
// marker) end at `size`, and LZMA sizes its dictionary by it; every
// decoder's memory is shared out of `budget`.
struct Stream {
  uint64_t size = UINT64_MAX;      // the uncompressed size recorded
  uint16_t flags = 0;              // general purpose flags: bit 1, LZMA's end marker
  MemoryBudget* budget = nullptr;  // of all the archive's decoders; null: not shared
};

class Decoder {
 public:
  enum class Status {
    needInput,  // the input given is used up; give more with feed()
    outFull,    // the output buffer is full
    end,        // the stream is decoded and every byte delivered
    corrupt,    // the data breaks the format; consumed() says where
    noMemory,   // the decoder could not get the memory it needs
    refused,    // the data asks for what this decoder does not give; fault() says what
  };

  virtual ~Decoder() = default;

  // Ready for a new stream; the input given before is forgotten.
  virtual void reset() = 0;
  // After reset() (or making), what the entry says of the stream; a decoder
  // that needs nothing of it ignores it.
  virtual void start(const Stream&) {}
  // The stream is done, however it ended: its share of the budget goes back,
  // and what an idle decoder should not keep (kDecoderIdleKeep) is freed.
  virtual void stop() {}
  // The next piece of compressed input, which must stay valid until the
  // decoder asks for more (needInput) or is reset. Only after needInput, or
  // before the first decode(). An empty piece says that no input follows: a
  // decoder that then still asks for more was cut short.
  virtual void feed(std::span<const uint8_t> input) = 0;
  // Decodes into `out`, setting `produced` to the bytes written. Returns as
  // soon as `out` is full, the input is used up, the stream ended or a fault
  // was found; end, corrupt and noMemory repeat on every later call.
  virtual Status decode(std::span<uint8_t> out, size_t& produced) = 0;
  // Compressed bytes taken so far: at a fault, where it was found.
  virtual uint64_t consumed() const = 0;
  // After refused: decoderMemory (more than kDecoderMemoryLimit),
  // unsupportedMethod (a feature of the method not read: an xz filter, a
  // zstd dictionary) or notValid (more content than the entry's size).
  virtual Error fault() const { return {}; }
};

// The error of `decoder`, which stopped with `status`: corruptData naming
// `method` as its messages do ("flate", "bzip2"...) with the bytes taken,
// the system's out-of-memory, or the decoder's fault(); nothing for the
// others.
Error decoderFault(const Decoder& decoder, Decoder::Status status, std::string_view method);

}  // namespace quorvel::codec
