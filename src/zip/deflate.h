#pragma once

#include <zlib-ng.h>

#include <cstdint>
#include <span>
#include <vector>

#include "base/error.h"

namespace quorvel::zip {

// Compresses one block of a file's content at a time into raw DEFLATE (no
// zlib or gzip wrapper) at level 5 with lazy matching tuned to good 8, lazy
// 16, nice 32 and chain 32. The encoder state (window, hash tables, buffers)
// is made once and reset for each block, because setting it up costs more
// than compressing a small file. One Deflater serves one thread.
class Deflater {
 public:
  Deflater();
  ~Deflater();
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  // Compresses `content` into `out` (replacing what it held). `dictionary`
  // is the content just before it in the same file, so matches reach back
  // across the block boundary. A block that is not `last` ends on a byte
  // boundary without a final block, so the next block's output can follow
  // it and the file's blocks together make one stream.
  Error compress(std::span<const uint8_t> dictionary, std::span<const uint8_t> content, bool last,
                 std::vector<uint8_t>& out);

 private:
  zng_stream stream_{};
  int init_;
};

}  // namespace quorvel::zip
