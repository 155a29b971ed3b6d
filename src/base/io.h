#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "base/error.h"

namespace quorvel {

// The outcome of one read: n bytes delivered, then possibly an error. The end
// of a stream is Error::eof(), and may arrive together with the last bytes.
struct ReadResult {
  size_t n = 0;
  Error err;
};

// A source of bytes: a file, a decompressing archive stream, a wrapper.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual ReadResult read(std::span<uint8_t> buf) = 0;
};

// A byte source that the caller must close; closing releases what it holds.
class ByteStream : public ByteSource {
 public:
  virtual Error close() = 0;
};

// Bytes read by their position: an archive's file today, and what every
// reader of archive bytes takes, so that several files (the volumes of a
// split archive) can one day stand as one. Reads leave any stream offset
// alone, so any number of readers may share one at once.
class PositionalReader {
 public:
  virtual ~PositionalReader() = default;
  // Up to buf.size() bytes at `offset`; fewer, with Error::eof(), where the
  // bytes end.
  virtual ReadResult readAt(std::span<uint8_t> buf, uint64_t offset) const = 0;
  // How many bytes there are.
  virtual Result<uint64_t> size() const = 0;
};

// Opens a stream on demand, for callers that may not need the content at all.
using Opener = std::function<Result<std::unique_ptr<ByteStream>>()>;

// Reads until buf is full or the source ends or fails. A source that ends
// before the first byte gives Error::eof(); after some bytes, unexpectedEof().
Error readFull(ByteSource& source, std::span<uint8_t> buf);

}  // namespace quorvel
