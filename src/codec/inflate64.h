#pragma once

// Deflate64 (method 9): DEFLATE with a 64 KiB window, length code 285 carrying
// 16 extra bits (lengths 3 to 65538) and distance codes 30 and 31. The
// decoding tables come from zlib's contrib/infback9 (third_party/infback9),
// which only decodes a whole stream at once through callbacks; this is the
// resumable form the entry streams need: compressed input in pieces of any
// size, decoded bytes out into buffers of any size, stopping whenever either
// runs out.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "codec/decoder.h"

namespace quorvel::codec {

class Inflate64 final : public Decoder {
 public:
  // Holds about 270 KiB: the window with room to decode ahead, and the tables.
  Inflate64();
  ~Inflate64() override;
  Inflate64(const Inflate64&) = delete;
  Inflate64& operator=(const Inflate64&) = delete;

  // Ready for a new stream; the input given before is forgotten.
  void reset() override;

  // The next piece of compressed input, which must stay valid until the
  // decoder asks for more (needInput) or is reset. Only after needInput.
  void feed(std::span<const uint8_t> input) override;

  // Decodes into `out`, setting `produced` to the bytes written. Returns as
  // soon as `out` is full, the input is used up, the stream ended or a fault
  // was found; end and corrupt repeat on every later call.
  Status decode(std::span<uint8_t> out, size_t& produced) override;

  // Compressed bytes taken so far, not counting whole bytes read ahead and
  // not yet used: at a fault, the offset just past the bad code.
  uint64_t consumed() const override;

  struct State;

 private:
  std::unique_ptr<State> s_;
};

}  // namespace quorvel::codec
