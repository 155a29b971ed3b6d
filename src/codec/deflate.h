#pragma once

#include <zlib-ng.h>

#include <cstdint>
#include <span>
#include <vector>

#include "base/error.h"

namespace quorvel::codec {

// The encoder's setting: level 5 with the match search cut to chains of 29.
// Measured on the benchmark corpora (bench/), it is the fastest setting whose
// archives stay within 0.3 % of the size of those made before zlib-ng came in
// (zlib 1.2.13, level 5, chain 32); a shorter chain costs more than that on
// small source files. good and lazy leave zlib-ng's level-5 output as it is.
struct DeflateTuning {
  int level, good, lazy, nice, chain;
};
inline constexpr DeflateTuning kTuning{5, 8, 16, 32, 29};

// How hard a block is worth compressing, judged from the block itself and the
// window before it (never from the rest of the file, nor from which worker
// compresses it, so archives stay the same whatever the number of workers).
// Photos and videos are already compressed: a full match search over them
// costs many times what storing them does and gains next to nothing.
enum class Effort {
  store,    // stored blocks: no match nor code would gain anything worth the time
  huffman,  // Huffman codes for single bytes only: skewed bytes but no matches
  full,     // the full match search at kTuning
  // The match search at kTuning with the encoder's hash of 3 bytes (that of
  // its level 9): content with few long repeats but many short ones far
  // back, as photos with smooth areas are, where the 4-byte hash of level 5
  // misses most of what there is to gain.
  shortMatches,
};

// The judgement: a byte histogram and a search for repeats, long ones and
// short ones far back (also in `dictionary`), on a sample of slices spread
// evenly over `content` (one for every 4 KiB, at most 32), so a block whose
// start differs from its body is judged by its body too. Costs a small
// fraction of a full search (on random bytes, a few times the block's
// CRC-32). `dictionary` is searched
// when it ends where `content` starts, as the writer hands them over. Blocks
// under 4 KiB always get `full`.
Effort chooseEffort(std::span<const uint8_t> dictionary, std::span<const uint8_t> content);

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
  // it and the file's blocks together make one stream. The block is coded
  // with the effort chooseEffort gives it; whatever the effort, the output
  // is never larger than the encoder's bound for storing the block (a 5-byte
  // header per 16383 bytes) and the flush marker.
  Error compress(std::span<const uint8_t> dictionary, std::span<const uint8_t> content, bool last,
                 std::vector<uint8_t>& out);

 private:
  zng_stream stream_{};
  int init_;
};

}  // namespace quorvel::codec
