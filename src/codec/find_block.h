#pragma once

// Where a DEFLATE block with dynamic Huffman codes may begin, found in the
// middle of a stream without decoding what comes before: a block can start
// at any bit, and only its header tells it from noise. Used to decode a
// stream from several places at once (inflate_ahead.h).
//
// A bit it names is a candidate, never a proof: its header parses into valid
// codes by zlib's rules, which random bits pass about once in a few hundred
// thousand positions. Whoever uses one must confirm it by decoding up to it.
// Pure functions over the bytes given; safe on any thread.

#include <cstddef>
#include <cstdint>
#include <span>

namespace quorvel::codec {

// A position in a DEFLATE stream, in bits from its first byte.
using BitPos = uint64_t;

// The first bit in [from, to) of `data` where a block, not the last, with
// dynamic Huffman codes plausibly begins: its header parses completely
// within `data` into a code lengths' code, literal/length and distance codes
// that zlib would accept, with an end-of-block code. `to` when there is none.
BitPos findBlock(std::span<const uint8_t> data, BitPos from, BitPos to);

}  // namespace quorvel::codec
