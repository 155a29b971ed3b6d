// xz (method 95): one or more xz streams, with LZMA2 and the filters and
// checks of the format, over the LZMA SDK's XzDec. The data may stop at the
// entry's size once a stream has ended; what follows is not read.

#include <7zCrc.h>
#include <Sha256.h>
#include <Xz.h>
#include <XzCrc64.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "codec/libraries.h"
#include "codec/sdk_alloc.h"

namespace quorvel::codec {

namespace {

// The SDK's checksum tables and CPU dispatch, made once per process.
void prepareTables() {
  static std::once_flag once;
  std::call_once(once, [] {
    CrcGenerateTable();
    Crc64GenerateTable();
    Sha256Prepare();
  });
}

class XzDecoder final : public LibraryDecoder {
 public:
  XzDecoder() {
    prepareTables();
    XzUnpacker_Construct(&xz_, alloc_.get());
  }
  ~XzDecoder() override { XzUnpacker_Free(&xz_); }

  void reset() override { start({}); }

  void start(const Stream& stream) override {
    beginStream(stream);
    params_ = stream;
    XzUnpacker_Init(&xz_);
    decoded_ = 0;
    consumed_ = 0;
    lastStream_ = 1;
    done_ = false;
    failed_ = Status::end;
  }

  void stop() override {
    if (memory_.live() > kDecoderIdleKeep) {
      XzUnpacker_Free(&xz_);
      XzUnpacker_Construct(&xz_, alloc_.get());
    }
    memory_.end();
  }

  Status decode(std::span<uint8_t> out, size_t& produced) override {
    produced = 0;
    if (failed_ != Status::end) return failed_;
    if (done_) return Status::end;
    for (;;) {
      // Never past the entry's size: once there, only the rest of its stream
      // is read, into a spare byte that must stay unused.
      const bool atSize = decoded_ >= params_.size;
      uint8_t spare;
      uint8_t* dest = atSize ? &spare : out.data() + produced;
      SizeT outLen =
          atSize ? 1 : std::min<uint64_t>(out.size() - produced, params_.size - decoded_);
      SizeT inLen = in_.size();
      const uint64_t finishedBefore = xz_.numFinishedStreams;
      ECoderStatus status = CODER_STATUS_NOT_SPECIFIED;
      const SRes rc = XzUnpacker_Code(&xz_, dest, &outLen, in_.data(), &inLen, last_ ? 1 : 0,
                                      CODER_FINISH_ANY, &status);
      in_ = in_.subspan(inLen);
      consumed_ += inLen;
      if (!atSize) {
        produced += outLen;
        decoded_ += outLen;
        // The stream in which the size was reached must still end.
        if (decoded_ >= params_.size) lastStream_ = finishedBefore + 1;
      }
      if (decoded_ >= params_.size && xz_.numFinishedStreams >= lastStream_) {
        // Whatever follows that stream (even a byte of the next one, in the
        // spare) is not the entry's.
        done_ = true;
        return Status::end;
      }
      if (atSize && outLen > 0) return fail(Status::refused, Error::notValid());
      if (rc == SZ_ERROR_MEM) {
        return memory_.refused() ? fail(Status::refused, Error::decoderMemory())
                                 : fail(Status::noMemory);
      }
      if (rc == SZ_ERROR_UNSUPPORTED) return fail(Status::refused, Error::unsupportedMethod());
      if (rc != SZ_OK) return fail(Status::corrupt);
      if (XzUnpacker_IsStreamWasFinished(&xz_) && in_.empty() && last_) {
        // Short of the size: the entry stream says so.
        done_ = true;
        return Status::end;
      }
      if (!atSize && produced == out.size()) return Status::outFull;
      if (in_.empty()) return Status::needInput;
      if (outLen == 0 && inLen == 0) return fail(Status::corrupt);
    }
  }

  uint64_t consumed() const override { return consumed_; }

 private:
  SdkAlloc alloc_{memory_};
  CXzUnpacker xz_;
  Stream params_;
  uint64_t decoded_ = 0;
  uint64_t consumed_ = 0;
  uint64_t lastStream_ = 1;  // how many streams must have ended once at the size
  bool done_ = false;
  Status failed_ = Status::end;  // end: not failed

  Status fail(Status status, Error err = {}) {
    failed_ = status;
    fault_ = std::move(err);
    return status;
  }
};

}  // namespace

std::unique_ptr<Decoder> makeXzDecoder() {
  return limitMemory(std::make_unique<XzDecoder>(), xzMemory);
}

uint64_t xzMemory(std::span<const uint8_t> head, const Stream&) {
  // The stream header, then the first block's header, whose last filter is
  // LZMA2 with its dictionary size.
  if (head.size() < XZ_STREAM_HEADER_SIZE + 1) return 0;
  prepareTables();
  // Copied where the SDK's word reads are aligned, as in its own buffers.
  alignas(8) std::array<uint8_t, XZ_STREAM_HEADER_SIZE> stream;
  std::memcpy(stream.data(), head.data(), stream.size());
  CXzStreamFlags flags;
  if (Xz_ParseHeader(&flags, stream.data()) != SZ_OK) return 0;
  const std::span<const uint8_t> rest = head.subspan(XZ_STREAM_HEADER_SIZE);
  const size_t size = (size_t{rest[0]} + 1) * 4;
  if (rest[0] == 0 || rest.size() < size) return 0;  // no block, or cut short
  alignas(8) std::array<uint8_t, XZ_BLOCK_HEADER_SIZE_MAX> block;
  std::memcpy(block.data(), rest.data(), size);
  CXzBlock parsed;
  if (XzBlock_Parse(&parsed, block.data()) != SZ_OK) return 0;
  const CXzFilter& last = parsed.filters[XzBlock_GetNumFilters(&parsed) - 1];
  if (last.id != XZ_ID_LZMA2 || last.propsSize != 1 || last.props[0] > 40) return 0;
  const unsigned prop = last.props[0];
  if (prop == 40) return 0xFFFFFFFF;
  return uint64_t{2 | (prop & 1)} << (prop / 2 + 11);
}

}  // namespace quorvel::codec
