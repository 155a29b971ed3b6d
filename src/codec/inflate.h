#pragma once

// Raw DEFLATE (no zlib or gzip wrapper) decoded by zlib-ng: the one place
// that makes, resets and ends a zlib-ng inflate stream and says what its
// results mean. The entry streams use it through the decoder contract;
// InflateAhead steers the same stream block by block (stream()).

#include <zlib-ng.h>

#include <cstddef>
#include <cstdint>
#include <span>

#include "base/error.h"
#include "codec/decoder.h"

namespace quorvel::codec {

class Inflate final : public Decoder {
 public:
  // A decoder whose set-up failed for want of memory answers noMemory to
  // every decode(), and ok() is false.
  Inflate();
  ~Inflate() override;
  Inflate(const Inflate&) = delete;
  Inflate& operator=(const Inflate&) = delete;

  bool ok() const { return ok_; }

  void reset() override;
  void feed(std::span<const uint8_t> input) override;
  Status decode(std::span<uint8_t> out, size_t& produced) override;
  // zlib-ng's own count of bytes taken, so the offset of a fault does not
  // depend on the size of the pieces fed.
  uint64_t consumed() const override { return z_.total_in; }

  // The zlib-ng stream itself, for a caller that decodes block by block
  // (Z_BLOCK), primes bits or sets a window; valid while ok().
  zng_stream& stream() { return z_; }
  const zng_stream& stream() const { return z_; }

 private:
  zng_stream z_{};
  bool ok_ = false;
};

// What a result of zng_inflate means for a caller that already handles the
// stream's end and its running out of input or room: corruptData (data that
// breaks the format, or a dictionary it asks for, which raw DEFLATE never
// has) at `consumed`, out of memory, or nothing.
Error inflateFault(int rc, uint64_t consumed);

}  // namespace quorvel::codec
