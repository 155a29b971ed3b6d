#pragma once

#include <zlib-ng.h>

#include <cstdint>
#include <span>
#include <vector>

#include "base/error.h"

namespace quorvel::zip {

// The encoder's setting: level 5 with the match search cut to chains of 29.
// Measured on the benchmark corpora (bench/), it is the fastest setting whose
// archives stay within 0.3 % of the size of those made before zlib-ng came in
// (zlib 1.2.13, level 5, chain 32); a shorter chain costs more than that on
// small source files. good and lazy leave zlib-ng's level-5 output as it is.
struct DeflateTuning {
  int level, good, lazy, nice, chain;
};
inline constexpr DeflateTuning kTuning{5, 8, 16, 32, 29};

// Compresses one block of a file's content at a time into raw DEFLATE (no
// zlib or gzip wrapper) with kTuning. The encoder state (window, hash
// tables, buffers) is made once and reset for each block, because setting it
// up costs more than compressing a small file. One Deflater serves one
// thread.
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
