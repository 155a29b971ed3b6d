// bzip2 (method 12): libbzip2's streaming decoder. An entry holds one bzip2
// stream; one that ends before the entry's size with data after it goes on
// with the next stream, as pbzip2 and similar tools write them.

#include <bzlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "codec/libraries.h"

namespace quorvel::codec {

namespace {

void* bzAllocate(void* opaque, int n, int m) {
  return static_cast<DecoderMemory*>(opaque)->allocate(static_cast<size_t>(n) *
                                                       static_cast<size_t>(m));
}
void bzRelease(void* opaque, void* p) { static_cast<DecoderMemory*>(opaque)->release(p); }

class Bzip2Decoder final : public LibraryDecoder {
 public:
  ~Bzip2Decoder() override { close(); }

  void reset() override { start({}); }

  void start(const Stream& stream) override {
    close();
    beginStream(stream);
    params_ = stream;
    produced_ = 0;
    consumed_ = 0;
    done_ = false;
    between_ = false;
    failed_ = Status::end;
    open();
  }

  void stop() override {
    close();
    memory_.end();
  }

  Status decode(std::span<uint8_t> out, size_t& produced) override {
    produced = 0;
    if (failed_ != Status::end) return failed_;
    if (done_) return Status::end;
    if (between_) {
      // A stream has ended short of the size: the data ends here, or the
      // next stream follows.
      if (in_.empty()) {
        if (!last_) return Status::needInput;
        done_ = true;
        return Status::end;
      }
      between_ = false;
      if (!open()) return failed_;
    }
    while (produced < out.size()) {
      const size_t room = std::min<size_t>(out.size() - produced, UINT_MAX);
      const size_t avail = std::min<size_t>(in_.size(), UINT_MAX);
      z_.next_in = const_cast<char*>(reinterpret_cast<const char*>(in_.data()));
      z_.avail_in = static_cast<unsigned>(avail);
      z_.next_out = reinterpret_cast<char*>(out.data() + produced);
      z_.avail_out = static_cast<unsigned>(room);
      const int rc = BZ2_bzDecompress(&z_);
      const size_t used = avail - z_.avail_in;
      const size_t made = room - z_.avail_out;
      in_ = in_.subspan(used);
      consumed_ += used;
      produced += made;
      produced_ += made;
      if (rc == BZ_STREAM_END) {
        // Another stream may follow, until the entry's size is reached.
        close();
        if (produced_ >= params_.size || (in_.empty() && last_)) {
          done_ = true;
          return Status::end;
        }
        if (in_.empty()) {
          between_ = true;
          return Status::needInput;
        }
        if (!open()) return failed_;
        continue;
      }
      if (rc != BZ_OK) return fail(rc == BZ_MEM_ERROR ? memoryFault() : Status::corrupt);
      if (made == 0 && in_.empty()) return Status::needInput;
    }
    return Status::outFull;
  }

  uint64_t consumed() const override { return consumed_; }

 private:
  bool open() {
    z_ = {};
    z_.bzalloc = bzAllocate;
    z_.bzfree = bzRelease;
    z_.opaque = &memory_;
    if (BZ2_bzDecompressInit(&z_, 0, 0) != BZ_OK) {
      fail(memoryFault());
      return false;
    }
    open_ = true;
    return true;
  }
  void close() {
    if (open_) BZ2_bzDecompressEnd(&z_);
    open_ = false;
  }

  // Out of memory: for the limit (refused, decoderMemory) or the system's.
  Status memoryFault() {
    if (!memory_.refused()) return Status::noMemory;
    fault_ = Error::decoderMemory();
    return Status::refused;
  }
  Status fail(Status status) {
    failed_ = status;
    return status;
  }

  bz_stream z_{};
  bool open_ = false;
  Stream params_;
  uint64_t produced_ = 0;
  uint64_t consumed_ = 0;
  bool done_ = false;
  bool between_ = false;         // a stream ended, the next not yet begun
  Status failed_ = Status::end;  // end: not failed
};

}  // namespace

std::unique_ptr<Decoder> makeBzip2Decoder() {
  return limitMemory(std::make_unique<Bzip2Decoder>(), bzip2Memory);
}

uint64_t bzip2Memory(std::span<const uint8_t> head, const Stream&) {
  // "BZh" and the block size in hundreds of kilobytes: the decoder's block
  // arrays hold four bytes per byte of a block.
  if (head.size() < 4 || head[0] != 'B' || head[1] != 'Z' || head[2] != 'h') return 0;
  if (head[3] < '1' || head[3] > '9') return 0;
  return static_cast<uint64_t>(head[3] - '0') * 100000 * 4;
}

}  // namespace quorvel::codec
