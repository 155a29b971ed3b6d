#pragma once

#include <zlib.h>

#include <cstdint>
#include <memory>
#include <span>

#include "base/error.h"
#include "zip/sink.h"

namespace quorvel::zip {

// Compresses one file's content at a time into a raw DEFLATE stream (no zlib
// or gzip wrapper) at level 5 with lazy matching tuned to good 8, lazy 16,
// nice 32 and chain 32. The encoder state (window, hash tables, buffers) is
// made once and reset for each file, because setting it up costs more than
// compressing a small file.
class Deflater {
 public:
  Deflater();
  ~Deflater();
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  // Starts a new stream, dropping whatever the previous one left behind.
  Error begin();
  // Compresses `content`, handing finished output to `out` as it appears.
  Error write(std::span<const uint8_t> content, Sink& out);
  // Ends the stream with a final block and hands the rest to `out`.
  Error end(Sink& out);

 private:
  Error run(int flush, Sink& out);

  z_stream stream_{};
  bool initialised_ = false;
  std::unique_ptr<uint8_t[]> out_;
};

}  // namespace quorvel::zip
