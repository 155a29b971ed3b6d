#pragma once

// What the packer and the unpacker agree on about quorvel's own DEFLATE
// streams: the size of the blocks a file's content is compressed in, and
// which of them start without the content before them. The writer cuts
// content this way (zip/block_pipeline.h); InflateAhead (inflate_ahead.h)
// relies on the restart points to decode ahead.

#include <cstddef>
#include <cstdint>

namespace quorvel::codec {

// Content is compressed in blocks of this size, each with the 32 KiB before
// it as dictionary: large enough that the flush marker and the restarted
// Huffman tables cost well under 1 %, small enough that a few blocks per
// worker keep every core busy in little memory.
inline constexpr size_t kBlockSize = 128 * 1024;
inline constexpr size_t kDictionarySize = 32 * 1024;
// Every this many blocks of a file, a block starts without the dictionary:
// a restart point, where a second decoder can begin without the bytes
// before it (InflateAhead, codec/inflate_ahead.h). It costs the block's first
// matches, a few hundred bytes a restart on text.
inline constexpr uint64_t kBlocksPerRestart = 16;

}  // namespace quorvel::codec
