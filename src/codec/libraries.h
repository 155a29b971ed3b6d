#pragma once

// Private to codec/: the decoders over the vendored libraries (bzip2, the
// LZMA SDK, Zstandard), each in a file of its own, and what their data's
// first bytes say of the memory they need. methods.cpp puts them in the
// table.

#include <cstdint>
#include <memory>
#include <span>

#include "codec/decoder.h"

namespace quorvel::codec {

// What the decoders over the libraries keep alike: the piece of input given
// and whether it was the last, their share of the memory budget, and the
// fault found. beginStream() clears them for a new stream.
class LibraryDecoder : public Decoder {
 public:
  void feed(std::span<const uint8_t> input) final {
    in_ = input;
    last_ = input.empty();
  }
  Error fault() const final { return fault_; }

 protected:
  void beginStream(const Stream& stream) {
    memory_.begin(stream.budget);
    in_ = {};
    last_ = false;
    fault_ = {};
  }

  DecoderMemory memory_;
  std::span<const uint8_t> in_;
  bool last_ = false;
  Error fault_;
};

// Each refuses (decoderMemory), before it allocates anything for them, a
// stream whose first bytes declare more than kDecoderMemoryLimit; its
// allocations hold a hard limit too, for what the first bytes do not show
// (a later xz block, a later zstd frame).
std::unique_ptr<Decoder> makeBzip2Decoder();
std::unique_ptr<Decoder> makeLzmaDecoder();
std::unique_ptr<Decoder> makeZstdDecoder();
std::unique_ptr<Decoder> makeXzDecoder();
std::unique_ptr<Decoder> makePpmdDecoder();

uint64_t bzip2Memory(std::span<const uint8_t> head, const Stream& stream);
uint64_t lzmaMemory(std::span<const uint8_t> head, const Stream& stream);
uint64_t zstdMemory(std::span<const uint8_t> head, const Stream& stream);
uint64_t xzMemory(std::span<const uint8_t> head, const Stream& stream);
uint64_t ppmdMemory(std::span<const uint8_t> head, const Stream& stream);

// `inner` behind the check of its stream's first bytes against
// kDecoderMemoryLimit, by `workingMemory`.
std::unique_ptr<Decoder> limitMemory(std::unique_ptr<Decoder> inner,
                                     uint64_t (*workingMemory)(std::span<const uint8_t>,
                                                               const Stream&));

}  // namespace quorvel::codec
