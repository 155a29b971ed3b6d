// zstd (method 93): one or more Zstandard frames (skippable frames among
// them), over the reference library's streaming decoder. The data may stop
// at the entry's size once a frame has ended; what follows is not read.

#define ZSTD_STATIC_LINKING_ONLY  // custom allocator, frame header, estimates
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <cerrno>

#include "codec/libraries.h"

namespace quorvel::codec {

namespace {

void* zstdAllocate(void* opaque, size_t size) {
  return static_cast<DecoderMemory*>(opaque)->allocate(size);
}
void zstdRelease(void* opaque, void* p) { static_cast<DecoderMemory*>(opaque)->release(p); }

class ZstdDecoder final : public LibraryDecoder {
 public:
  ~ZstdDecoder() override { ZSTD_freeDCtx(z_); }

  void reset() override { start({}); }

  void start(const Stream& stream) override {
    beginStream(stream);
    params_ = stream;
    decoded_ = 0;
    consumed_ = 0;
    frameEnded_ = false;
    done_ = false;
    failed_ = Status::end;
    if (z_) {
      ZSTD_DCtx_reset(z_, ZSTD_reset_session_only);
    } else if (!open()) {
      return;
    }
  }

  void stop() override {
    if (z_ && ZSTD_sizeof_DCtx(z_) > kDecoderIdleKeep) {
      ZSTD_freeDCtx(z_);
      z_ = nullptr;
    }
    memory_.end();
  }

  Status decode(std::span<uint8_t> out, size_t& produced) override {
    produced = 0;
    if (failed_ != Status::end) return failed_;
    if (done_ || (frameEnded_ && in_.empty() && last_)) {
      done_ = true;
      return Status::end;
    }
    for (;;) {
      ZSTD_inBuffer in{in_.data(), in_.size(), 0};
      ZSTD_outBuffer o{out.data() + produced, out.size() - produced, 0};
      const size_t rc = ZSTD_decompressStream(z_, &o, &in);
      in_ = in_.subspan(in.pos);
      consumed_ += in.pos;
      produced += o.pos;
      decoded_ += o.pos;
      if (ZSTD_isError(rc)) return fail(ZSTD_getErrorCode(rc));
      // 0: a frame has ended and every byte of it is out.
      if (rc == 0) {
        frameEnded_ = true;
      } else if (in.pos > 0 || o.pos > 0) {
        frameEnded_ = false;
      }
      if (frameEnded_ && (decoded_ >= params_.size || (in_.empty() && last_))) {
        done_ = true;
        return Status::end;
      }
      if (produced == out.size()) return Status::outFull;
      if (in_.empty()) return Status::needInput;
    }
  }

  uint64_t consumed() const override { return consumed_; }

 private:
  bool open() {
    z_ = ZSTD_createDCtx_advanced({&zstdAllocate, &zstdRelease, &memory_});
    if (z_ && !ZSTD_isError(ZSTD_DCtx_setParameter(z_, ZSTD_d_windowLogMax, ZSTD_WINDOWLOG_MAX))) {
      return true;
    }
    ZSTD_freeDCtx(z_);
    z_ = nullptr;
    fail(ZSTD_error_memory_allocation);
    return false;
  }

  Status fail(ZSTD_ErrorCode code) {
    switch (code) {
      case ZSTD_error_memory_allocation:
        failed_ = memory_.refused() ? Status::refused : Status::noMemory;
        if (memory_.refused()) fault_ = Error::decoderMemory();
        break;
      case ZSTD_error_frameParameter_windowTooLarge:
        failed_ = Status::refused;
        fault_ = Error::decoderMemory();
        break;
      // Frames made with a dictionary that the archive does not carry.
      case ZSTD_error_dictionary_wrong:
      case ZSTD_error_frameParameter_unsupported:
        failed_ = Status::refused;
        fault_ = Error::unsupportedMethod();
        break;
      default: failed_ = Status::corrupt;
    }
    return failed_;
  }

  ZSTD_DCtx* z_ = nullptr;
  Stream params_;
  uint64_t decoded_ = 0;
  uint64_t consumed_ = 0;
  bool frameEnded_ = false;  // between frames: the data may end here
  bool done_ = false;
  Status failed_ = Status::end;  // end: not failed
};

}  // namespace

std::unique_ptr<Decoder> makeZstdDecoder() {
  return limitMemory(std::make_unique<ZstdDecoder>(), zstdMemory);
}

uint64_t zstdMemory(std::span<const uint8_t> head, const Stream&) {
  ZSTD_frameHeader header;
  if (ZSTD_getFrameHeader(&header, head.data(), head.size()) != 0) return 0;
  if (header.frameType != ZSTD_frame) return 0;
  // The decoder's window buffer holds no more than the frame, when the frame
  // says how large it is.
  if (header.frameContentSize != ZSTD_CONTENTSIZE_UNKNOWN) {
    return std::min<uint64_t>(header.windowSize, header.frameContentSize);
  }
  return header.windowSize;
}

}  // namespace quorvel::codec
