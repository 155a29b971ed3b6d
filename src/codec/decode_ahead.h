#pragma once

// A decoded stream whose decoding other threads may share: while one thread
// reads it in order, helpers decode pieces ahead of it. What unpack's
// large-file protocol sees of it, whatever the method and however the
// pieces are found (inflate_ahead.h does it for DEFLATE).
//
// Threads: read() on the one reading thread; help(), helpNow() and stop()
// on any thread; resolveOutput() as its comment says.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "base/io.h"

namespace quorvel::codec {

class DecodeAhead : public ByteSource {
 public:
  // Decodes one piece ahead of the reader, waiting for room when the reader
  // is far behind. False when there is nothing left to decode.
  virtual bool help() = 0;
  // As help(), but never waits: false when there is nothing to decode now.
  // `between` is called between the pieces' parts, for the caller's other
  // work.
  virtual bool helpNow(const std::function<void()>& between) = 0;
  // No more help is wanted; helpers inside finish soon.
  virtual void stop() = 0;
  // How many helpers can decode at once; more would only wait inside.
  virtual size_t maxHelpers() const = 0;
  // Whether the bytes read() delivers must go through resolveOutput()
  // before they are checksummed or used.
  virtual bool needsResolving() const = 0;
  // Completes `bytes`, which read() delivered from the `offset`-th byte of
  // the stream on (only when needsResolving(); any thread, in the stream's
  // order, once each).
  virtual void resolveOutput(uint64_t offset, std::span<uint8_t> bytes) = 0;
};

}  // namespace quorvel::codec
