#pragma once

// One large DEFLATE entry inflated on several threads. A DEFLATE stream can
// only be decoded from its start, since every match may reach 32 KiB back;
// but helper threads can guess where a block begins in the middle of the
// compressed data, decode from there with the 32 KiB before it unknown
// (matches into it are kept as markers that name a position in that
// window), and hand the stretch to the reader, which decodes the stream in
// order and fills the markers in once it knows the bytes before.
//
// A guess is only ever used where the reader's own decoding confirms that a
// block starts at exactly that bit: a wrong guess costs time, never bytes.
// The decoding here is as strict as zlib-ng's, so the stream's outcome (its
// bytes, its end, its first fault and that fault's offset) is the same as a
// single decoder's: data the helpers cannot decode is left to the reader.
//
// Not yet used by unpack, because on two cores it does not pay yet
// (bench/inflate_ahead.sh measures the parts). On the 257 MB text entry of
// the benchmarks, a helper delivers 260 to 350 MB/s of output from a
// `zip -5` archive (its blocks run to 100 KiB, so finding one costs 1.3 to
// 1.7 ms a stretch; the window never comes clean, so every symbol is a
// marker's two bytes) and 475 to 620 MB/s from quorvel's own, against
// zlib-ng's 760 to 1,000 MB/s. Wired into unpack, with the reader never
// waiting for a helper, one large entry took longer on two cores than without
// it (medians of 7, in turns on a quiet machine: 0.249 s against 0.232 s from
// `zip -5`, 0.240 s against 0.224 s from quorvel) and 13 MiB more memory, for
// 0.19 s more CPU: the reader then also writes
// and checksums everything itself, which the write pipeline had handed to
// the second core, and confirming, restarting and resolving cost it more
// than the stretches it was spared. Keeping the write pipeline, with its
// writer decoding a stretch whenever no slot waited, was slower too (0.31 s
// against 0.29 s, and 0.31 s against 0.27 s). A helper has to run near
// zlib-ng's speed before it helps.

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/io.h"
#include "platform/platform.h"

namespace quorvel::zip {

namespace ahead {

// A position in a DEFLATE stream, in bits from its first byte.
using BitPos = uint64_t;

inline constexpr size_t kWindow = 32 * 1024;
// A symbol of a stretch decoded without its window: a byte (below 256), or
// kMarker + i, the i-th byte of the 32 KiB before the stretch.
inline constexpr uint16_t kMarker = 256;

// Symbols, grown without being zeroed first: a stretch's buffer is sized for
// the most it may hold and only what is decoded is touched.
template <class T>
struct NoInit : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = NoInit<U>;
  };
  NoInit() = default;
  template <class U>
  NoInit(const NoInit<U>&) noexcept {}
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... A>
  void construct(U* p, A&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<A>(args)...);
  }
};
using Symbols = std::vector<uint16_t, NoInit<uint16_t>>;

// What a helper decoded of one stretch.
struct Stretch {
  BitPos start = 0;  // the block header it began at
  BitPos end = 0;    // the block boundary it stopped at (after the final block: its end)
  bool final = false;
  Symbols marked;  // first, symbols as above
  // Then bytes, once 32 KiB had passed without a marker (allocated, not
  // touched, beyond plainSize).
  std::unique_ptr<uint8_t[]> plain;
  size_t plainSize = 0;
};

// The first bit in [from, to) of `data` where a block, not the last, with dynamic
// Huffman codes plausibly begins: its header parses into valid codes. `to`
// when there is none. A candidate, not a proof.
BitPos findBlock(std::span<const uint8_t> data, BitPos from, BitPos to);

// Decodes `data` from the block header at `start`, the 32 KiB before it
// unknown, up to the first block boundary at or past `stopAt` or the end of
// the final block. It may stop at an earlier boundary: when the data runs
// out (`data` ends before the stream does), or when the output would pass
// about `maxBytes` bytes of memory. False when nothing could be decoded: no
// block begins at `start` as far as this decoder can tell, or the data is
// corrupt, which the reader will find for itself. `started`, if given, is
// called once the first block has decoded; `wanted`, if given, at every
// block boundary after it: false ends the stretch there.
bool decodeStretch(std::span<const uint8_t> data, BitPos start, BitPos stopAt, size_t maxBytes,
                   Stretch& out, const std::function<void()>& started = {},
                   const std::function<bool()>& wanted = {});

// The stretch's bytes, its markers replaced from `window` (the bytes before
// its start, the last of them last; fewer than 32 KiB only at the start of a
// stream). False when a marker points before the window: the stream reaches
// back before its own start, which is corrupt.
bool resolve(const Stretch& s, std::span<const uint8_t> window, std::vector<uint8_t>& out);

}  // namespace ahead

// The DEFLATE content of one entry, read in order through read() by its
// reader while helpers decode stretches ahead through help().
//
// Threads: read() is called by one thread, the reader. help() may be called
// by any number of other threads at once, each call decoding one stretch; a
// helper holds nothing between calls. stop() (the reader's, once it is done
// reading) makes help() return false from then on; the caller must make sure
// that no help() call is still running when the object is destroyed.
//
// Memory: at most kAhead stretches are decoded and not yet read, each under
// kStretchBytes, plus each helper's compressed input while it decodes.
//
// Outcome: read() behaves exactly as a single zlib-ng decoder over the same
// bytes would: ends with eof at the end of the final block, fails with
// corruptDeflate (its offset the same), unexpectedEof when the data ends
// before the final block, or the file's read failure.
class InflateAhead final : public ByteSource {
 public:
  // Compressed data of each stretch a helper takes, nominally.
  static constexpr size_t kStretchInput = 512 * 1024;
  static constexpr size_t kStretchBytes = 4 * 1024 * 1024;
  // Helpers take stretches from kLead after the reader's to kAhead after it:
  // far enough ahead to be done when the reader comes, since the reader never
  // waits for one.
  static constexpr size_t kLead = 3;
  static constexpr size_t kAhead = 4;

  // Entries with less compressed data than this gain nothing from helpers.
  static constexpr uint64_t kMinInput = 4 * kStretchInput;

  // The compressed data is `length` bytes of `file` from `pos`; the file
  // must outlive the object.
  InflateAhead(const File& file, uint64_t pos, uint64_t length);
  ~InflateAhead() override;
  InflateAhead(const InflateAhead&) = delete;
  InflateAhead& operator=(const InflateAhead&) = delete;

  ReadResult read(std::span<uint8_t> out) override;

  // Decodes one stretch ahead of the reader, waiting for room when the reader
  // is kAhead stretches behind. False when there is nothing left to decode.
  bool help();
  void stop();

  // How many stretches the reader took from helpers; for tests.
  size_t stretchesUsed() const;

 private:
  struct Claim;
  class Decoder;

  ReadResult end(size_t produced, Error outcome);
  // Chooses where the reader's own decoding goes next: up to the start of
  // the next stretch a helper has, to confirm it, or up to the next
  // stretch's nominal start, which the reader keeps for itself.
  void plan();
  // After a stretch: uses the next one if it starts where this one ended;
  // else restarts the reader's decoder there.
  void afterServed();
  // Takes `c`'s bytes, resolved with window_, for serving; false if unusable.
  bool takeForServing(const std::shared_ptr<Claim>& c);
  void dropClaim(uint64_t index);
  bool stopping() const;
  uint64_t stretches() const { return (length_ + kStretchInput - 1) / kStretchInput; }

  const File& file_;
  const uint64_t pos_;
  const uint64_t length_;

  // The reader's alone.
  std::unique_ptr<Decoder> z_;
  std::shared_ptr<Claim> target_;  // the stretch being confirmed, if any
  uint64_t limit_ = 0;             // compressed bytes the decoder may take now
  bool planned_ = false;
  std::vector<uint8_t> serving_;  // bytes of the stretch being served
  size_t served_ = 0;
  std::shared_ptr<Claim> servingClaim_;
  std::vector<uint8_t> window_;  // the last 32 KiB before what is being served or decoded
  // What the decoder gave while confirming a stretch's start: one byte of
  // input finishes at most 15 symbols of 258 bytes.
  std::array<uint8_t, 4096> tail_{};
  size_t tailSize_ = 0;
  size_t tailServed_ = 0;
  bool ended_ = false;
  Error outcome_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<uint64_t, std::shared_ptr<Claim>> claims_;  // by stretch; guarded
  uint64_t readerAt_ = 0;                              // the stretch the reader is in; guarded
  uint64_t nextClaim_ = 0;                             // helpers claim from here on; guarded
  bool stopped_ = false;                               // guarded
  // The stretch a helper finished last, and where it ended; guarded.
  uint64_t lastDone_ = UINT64_MAX - 1;  // none yet
  ahead::BitPos lastEnd_ = 0;
  size_t used_ = 0;  // guarded
};

}  // namespace quorvel::zip
