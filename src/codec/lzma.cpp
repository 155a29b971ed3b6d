// LZMA (method 14): a 4-byte header (the writer's version, then the size of
// the properties, which must be 5), the 5 property bytes (lc, lp, pb and the
// dictionary size), then the LZMA data, over the LZMA SDK's LzmaDec. With
// flag bit 1 the data ends with an end marker; without it, at the entry's
// size.
//
// The dictionary is this decoder's own buffer: as large as the data says,
// but never larger than the entry, which it then holds whole without
// wrapping. A small entry of a 64 MiB dictionary costs its own size.

#include <LzmaDec.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "codec/libraries.h"
#include "codec/sdk_alloc.h"

namespace quorvel::codec {

namespace {

constexpr size_t kHeader = 4 + LZMA_PROPS_SIZE;

struct Layout {
  size_t dictionary = 0;  // the buffer's size
  bool wraps = false;     // smaller than the entry: used as a ring
};

// The dictionary buffer for properties `prop` and an entry of `size` bytes.
Layout layout(const CLzmaProps& prop, uint64_t size) {
  if (size > prop.dicSize) return {prop.dicSize, true};
  return {static_cast<size_t>(std::max<uint64_t>(size, 1)), false};
}

class LzmaDecoder final : public LibraryDecoder {
 public:
  LzmaDecoder() { LzmaDec_Construct(&dec_); }
  ~LzmaDecoder() override { freeAll(); }

  void reset() override { start({}); }

  void start(const Stream& stream) override {
    beginStream(stream);
    params_ = stream;
    endMarker_ = (stream.flags & 0x0002) != 0;
    have_ = 0;
    state_ = State::header;
    decoded_ = 0;
    consumed_ = 0;
    from_ = 0;
  }

  void stop() override {
    if (memory_.live() > kDecoderIdleKeep) freeAll();
    memory_.end();
  }

  Status decode(std::span<uint8_t> out, size_t& produced) override {
    produced = 0;
    if (state_ == State::fault) return failed_;
    for (;;) {
      // What is decoded goes out first.
      if (state_ != State::header && from_ < dec_.dicPos) {
        const size_t n = std::min(dec_.dicPos - from_, out.size() - produced);
        std::memcpy(out.data() + produced, dic_ + from_, n);
        from_ += n;
        produced += n;
        if (produced == out.size() && (from_ < dec_.dicPos || state_ != State::done)) {
          return Status::outFull;
        }
        continue;
      }
      if (state_ == State::done) return Status::end;
      if (state_ == State::header) {
        const size_t n = std::min(kHeader - have_, in_.size());
        if (n > 0) std::memcpy(header_.data() + have_, in_.data(), n);
        have_ += n;
        in_ = in_.subspan(n);
        consumed_ += n;
        if (have_ < kHeader) return Status::needInput;
        if (!begin()) return failed_;
        continue;
      }
      if (dec_.dicPos == dec_.dicBufSize && wraps_) {
        dec_.dicPos = 0;
        from_ = 0;
      }
      if (decoded_ >= params_.size) {
        if (!endMarker_) {
          state_ = State::done;
          continue;
        }
        // The end marker must follow the entry's last byte.
        Step s = step(dec_.dicPos, LZMA_FINISH_END);
        if (s.rc != SZ_OK || s.made > 0) return fail(Status::refused, Error::notValid());
        if (s.status == LZMA_STATUS_FINISHED_WITH_MARK) {
          state_ = State::done;
          continue;
        }
        if (s.status != LZMA_STATUS_NEEDS_MORE_INPUT) {
          return fail(Status::refused, Error::notValid());
        }
        // A writer that set the flag but left the marker out.
        if (last_) {
          state_ = State::done;
          continue;
        }
        return Status::needInput;
      }
      const size_t limit = static_cast<size_t>(
          std::min<uint64_t>(dec_.dicBufSize, dec_.dicPos + (params_.size - decoded_)));
      Step s = step(limit, LZMA_FINISH_ANY);
      if (s.rc != SZ_OK) return fail(Status::corrupt);
      if (s.status == LZMA_STATUS_FINISHED_WITH_MARK) {
        // Short of the entry's size: the entry stream says so.
        state_ = State::done;
        continue;
      }
      if (s.made == 0 && s.status == LZMA_STATUS_NEEDS_MORE_INPUT) return Status::needInput;
    }
  }

  uint64_t consumed() const override { return consumed_; }

 private:
  enum class State { header, body, done, fault };
  struct Step {
    SRes rc;
    ELzmaStatus status;
    size_t made;
  };

  Step step(size_t limit, ELzmaFinishMode mode) {
    const size_t before = dec_.dicPos;
    SizeT inLen = in_.size();
    ELzmaStatus status = LZMA_STATUS_NOT_SPECIFIED;
    const SRes rc = LzmaDec_DecodeToDic(&dec_, limit, in_.data(), &inLen, mode, &status);
    in_ = in_.subspan(inLen);
    consumed_ += inLen;
    const size_t made = dec_.dicPos - before;
    decoded_ += made;
    return {rc, status, made};
  }

  // The header is in: checks it, and makes the tables and the dictionary.
  bool begin() {
    if ((header_[2] | header_[3] << 8) != LZMA_PROPS_SIZE) {
      consumed_ = 4;
      fail(Status::corrupt);
      return false;
    }
    CLzmaProps prop;
    if (LzmaProps_Decode(&prop, header_.data() + 4, LZMA_PROPS_SIZE) != SZ_OK) {
      fail(Status::corrupt);
      return false;
    }
    const Layout want = layout(prop, params_.size);
    if (want.dictionary > kDecoderMemoryLimit) {
      fail(Status::refused, Error::decoderMemory());
      return false;
    }
    // The dictionary first: the tables are small, and a new entry waits for
    // the budget at its first large allocation.
    if (!dic_ || dicSize_ != want.dictionary) {
      memory_.release(dic_);
      dicSize_ = 0;
      dic_ = static_cast<uint8_t*>(memory_.allocate(want.dictionary));
      if (!dic_) {
        memoryFault();
        return false;
      }
      dicSize_ = want.dictionary;
    }
    const SRes rc = LzmaDec_AllocateProbs(&dec_, header_.data() + 4, LZMA_PROPS_SIZE, alloc_.get());
    if (rc != SZ_OK) {
      if (rc == SZ_ERROR_MEM) {
        memoryFault();
      } else {
        fail(Status::corrupt);
      }
      return false;
    }
    dec_.dic = dic_;
    dec_.dicBufSize = dicSize_;
    wraps_ = want.wraps;
    LzmaDec_Init(&dec_);
    state_ = State::body;
    return true;
  }

  Status fail(Status status, Error err = {}) {
    failed_ = status;
    fault_ = std::move(err);
    state_ = State::fault;
    return status;
  }
  // Out of memory: for the limit (refused, decoderMemory) or the system's.
  Status memoryFault() {
    return memory_.refused() ? fail(Status::refused, Error::decoderMemory())
                             : fail(Status::noMemory);
  }

  void freeAll() {
    LzmaDec_FreeProbs(&dec_, alloc_.get());
    memory_.release(dic_);
    dic_ = nullptr;
    dicSize_ = 0;
  }

  SdkAlloc alloc_{memory_};
  CLzmaDec dec_;
  uint8_t* dic_ = nullptr;
  size_t dicSize_ = 0;
  bool wraps_ = false;
  Stream params_;
  bool endMarker_ = false;
  std::array<uint8_t, kHeader> header_{};
  size_t have_ = 0;
  State state_ = State::header;
  uint64_t decoded_ = 0;   // into the dictionary, for this entry
  uint64_t consumed_ = 0;  // compressed bytes, header included
  size_t from_ = 0;        // the dictionary's first byte not yet delivered
  Status failed_ = Status::end;
};

}  // namespace

std::unique_ptr<Decoder> makeLzmaDecoder() {
  return limitMemory(std::make_unique<LzmaDecoder>(), lzmaMemory);
}

uint64_t lzmaMemory(std::span<const uint8_t> head, const Stream& params) {
  if (head.size() < kHeader || (head[2] | head[3] << 8) != LZMA_PROPS_SIZE) return 0;
  CLzmaProps prop;
  if (LzmaProps_Decode(&prop, head.data() + 4, LZMA_PROPS_SIZE) != SZ_OK) return 0;
  return layout(prop, params.size).dictionary;
}

}  // namespace quorvel::codec
