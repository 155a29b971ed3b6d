#pragma once

// One large DEFLATE entry inflated on two or more threads. A DEFLATE stream
// can only be decoded from its start, since every match may reach 32 KiB
// back; but a stream may have restart points: blocks after which no match
// reaches before them. quorvel's packer leaves one at the start of every
// kBlocksPerRestart-th block of a file (restart_points.h), after the
// flush marker that ends the block before. Helper threads find one in a
// stretch of the compressed data ahead of the reader and decode from it
// with zlib-ng and no window at all; the reader decodes the stream in order
// and takes a stretch's bytes in place of decoding them itself.
//
// A restart point is only ever used where the reader's own decoding
// confirms that a block starts at exactly that byte, and a helper's
// decoding is zlib-ng's, which refuses any match reaching before its start:
// a wrong guess costs time, never bytes. Data the helpers cannot decode is
// left to the reader, so the stream's outcome (its bytes, its end, its
// first fault and that fault's offset) is the same as a single decoder's.
//
// Streams without restart points (those of other tools), where
// hasRestartPoints() says so, can be read windowless instead: a helper finds
// a block anywhere in a stretch (findBlock), and decodes it twice with
// zlib-ng, with two stand-ins for the unknown 32 KiB before it, which tells
// the bytes that came from that window and where from (decodeWindowless).
// The reader delivers such a stretch as decoded, and whoever writes it puts
// the window's bytes in (resolveOutput) before it checksums or writes them:
// the reader then only decodes, and the writing thread writes, resolves and
// decodes ahead in turn (unpack/write_pipeline.h). On two cores one large
// entry of `zip -5` unpacks about 1.35 times as fast as on one.

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "base/error.h"
#include "base/io.h"
#include "codec/decode_ahead.h"
#include "codec/find_block.h"

namespace quorvel::codec {

namespace ahead {

using codec::BitPos;

inline constexpr size_t kWindow = 32 * 1024;

// What a helper decoded of one stretch.
struct Stretch {
  BitPos start = 0;  // the block header it began at
  BitPos end = 0;    // the block boundary it stopped at (after the final block: its end)
  bool final = false;
  // Allocated for the most a stretch may hold, touched only up to plainSize.
  std::unique_ptr<uint8_t[]> plain;
  size_t plainSize = 0;
  // Decoded with the window unknown (decodeWindowless): the first `marked`
  // bytes of `plain` may stand for bytes of the window, which `alt` tells.
  std::unique_ptr<uint8_t[]> alt;
  size_t marked = 0;
};

// The byte after the first flush marker (an empty stored block's lengths,
// 00 00 FF FF) in [from, to) of `data`, where a block begins at a byte;
// `to` when there is none. A candidate, not a proof.
size_t findRestart(std::span<const uint8_t> data, size_t from, size_t to);

// Decodes `data` from the block beginning at byte `start` with zlib-ng and
// no window, block by block, into out.plain (given, holding `maxBytes`, or
// allocated), up to the first block boundary at or past
// `stopAt` or the end of the final block. It stops at an earlier boundary
// when the data or `maxBytes` of room runs out, or when a match reaches
// before `start`. False when not even the first block decodes: no restart
// point there. `started`, if given, is called once the first block has
// decoded; `wanted`, if given, at every boundary after it: false ends the
// stretch there.
bool decodeRestart(std::span<const uint8_t> data, size_t start, BitPos stopAt, size_t maxBytes,
                   Stretch& out, const std::function<void()>& started = {},
                   const std::function<bool()>& wanted = {});

// As decodeRestart, from the block beginning at bit `start` (findBlock's),
// with the 32 KiB before it unknown: zlib-ng decodes the stretch into
// out.plain with a stand-in for the window, and again into out.alt, as far
// as bytes may come from the window, with another; resolve() puts the
// window's bytes in once they are known. Costs two decodings of the part
// that depends on the window, at zlib-ng's speed and with its checks.
bool decodeWindowless(std::span<const uint8_t> data, BitPos start, BitPos stopAt, size_t maxBytes,
                      Stretch& out, const std::function<void()>& started = {},
                      const std::function<bool()>& wanted = {});

// The 32 KiB before a stretch as resolve() looks its bytes up: at their
// stand-ins' positions, and at 0xff00 on each byte at itself, since a byte
// that did not come from the window decodes to the same in both.
using WindowTable = std::array<uint8_t, 2 * kWindow>;
// `window`: the 32 KiB before the stretch, the last of them last.
void fillWindowTable(std::span<const uint8_t> window, WindowTable& table);

// Puts the window's bytes into the first `marked` bytes of a stretch of
// decodeWindowless, in place: `low` those bytes as decoded into `plain`,
// `high` the same bytes of `alt`.
void resolve(std::span<uint8_t> low, const uint8_t* high, const WindowTable& window);

}  // namespace ahead

// The DEFLATE content of one entry, read in order through read() by its
// reader while helpers decode stretches ahead through help().
//
// Threads: read() is called by one thread, the reader. help() and helpNow()
// may be called by any number of other threads at once, each call decoding
// one stretch; a helper holds nothing between calls. resolveOutput() is
// called by one thread at a time, the writer, which may be a helper too.
// stop() (the reader's, once it is done reading) makes help() return false
// from then on; the caller must make sure that no help() call is still
// running when the object is destroyed.
//
// Memory: at most kHelpers stretches are decoded and not yet read, each
// under kStretchBytes, plus each helper's compressed input while it
// decodes. Windowless, one stretch is, under a quarter of that twice (its
// second decoding), and a stretch read stays until resolveOutput() has
// passed it. The buffers are kept and reused, so it stays so however many
// threads help.
//
// Outcome: read() behaves exactly as a single zlib-ng decoder over the same
// bytes would: ends with eof at the end of the final block, fails with
// corruptData (its offset the same), unexpectedEof when the data ends
// before the final block, or the file's read failure.
class InflateAhead final : public DecodeAhead {
 public:
  // Compressed data of each stretch a helper takes, nominally.
  static constexpr size_t kStretchInput = 512 * 1024;
  static constexpr size_t kStretchBytes = 4 * 1024 * 1024;
  // Helpers take stretches from kLead after the reader's to kAhead after it:
  // far enough ahead to be done when the reader comes, since the reader never
  // waits for one.
  static constexpr size_t kLead = 3;
  static constexpr size_t kAhead = 4;
  // Windowless stretches are a quarter as large (each holds two decodings,
  // and the second stays until it is written), and taken one at a time, by
  // the writing thread: at kWindowlessLead after the reader's, since that
  // thread also writes, and decodes each twice.
  static constexpr size_t kWindowlessLead = 12;
  static constexpr size_t kWindowlessInput = kStretchInput / 4;
  static constexpr size_t kWindowlessBytes = kStretchBytes / 4;
  // So no more helpers than this decode at once.
  static constexpr size_t kHelpers = kAhead - kLead + 1;

  // Entries with less compressed data than this gain nothing from helpers.
  static constexpr uint64_t kMinInput = 4 * kStretchInput;

  // Whether the compressed data (`length` bytes of `file` from `pos`) has
  // restart points for helpers to start from: false for less than
  // kMinInput, or when none decodes in the 2 MiB from the second stretch
  // on. Reads that, a stretch at a time, and decodes a block of each
  // candidate.
  static bool hasRestartPoints(const PositionalReader& file, uint64_t pos, uint64_t length);

  // The compressed data is `length` bytes of `file` from `pos`; the file
  // must outlive the object. `windowless`: helpers decode from any block,
  // and bytes read() delivers must go through resolveOutput() before use.
  InflateAhead(const PositionalReader& file, uint64_t pos, uint64_t length,
               bool windowless = false);
  ~InflateAhead() override;
  InflateAhead(const InflateAhead&) = delete;
  InflateAhead& operator=(const InflateAhead&) = delete;

  ReadResult read(std::span<uint8_t> out) override;

  // Decodes one stretch ahead of the reader, waiting for room when the reader
  // is kAhead stretches behind. False when there is nothing left to decode.
  bool help() override;
  // As help(), but never waits: false when there is nothing to decode now.
  // `between` is called between the blocks of the stretch, for the caller's
  // other work.
  bool helpNow(const std::function<void()>& between) override;
  void stop() override;
  size_t maxHelpers() const override { return kHelpers; }
  bool needsResolving() const override { return windowless_; }

  bool windowless() const { return windowless_; }
  // Puts the window's bytes into `bytes`, which read() delivered from the
  // `offset`-th byte of the stream on (windowless only; any thread, in the
  // stream's order, once each): a writer calls it on every piece before it
  // checksums or writes it.
  void resolveOutput(uint64_t offset, std::span<uint8_t> bytes) override;

  // How many stretches the reader took from helpers; for tests.
  size_t stretchesUsed() const;

 private:
  struct Claim;
  class Decoder;

  ReadResult readSome(std::span<uint8_t> out);
  ReadResult end(size_t produced, Error outcome);
  // Chooses where the reader's own decoding goes next: up to the start of
  // the next stretch a helper has, to confirm it, or up to the next
  // stretch's nominal start, which the reader keeps for itself.
  void plan();
  // After a stretch: uses the next one if it starts where this one ended;
  // else restarts the reader's decoder there.
  // `outputAt`: the stream's bytes before what comes next.
  void afterServed(uint64_t outputAt);
  // Takes `c`'s bytes for serving from the stream's `outputAt`-th byte on;
  // false if unusable.
  bool takeForServing(const std::shared_ptr<Claim>& c, uint64_t outputAt);
  void dropClaim(uint64_t index);
  // Claims a stretch for a helper, or null: none left, or (unless `wait`)
  // none to take now.
  std::shared_ptr<Claim> claim(bool wait);
  void decodeClaim(const std::shared_ptr<Claim>& c, const std::function<void()>& between);
  uint64_t stretches() const { return (length_ + input_ - 1) / input_; }

  const PositionalReader& file_;
  const uint64_t pos_;
  const uint64_t length_;
  const bool windowless_;
  // A stretch's nominal compressed data and the most it may hold decoded.
  const size_t input_;
  const size_t bytes_;

  // Buffers for reuse: a thread's freed allocations would otherwise stay
  // with it, one stretch's worth for each thread that ever helped. Before
  // every holder of a Claim, which gives its buffer back when it goes.
  using Buffer = std::unique_ptr<uint8_t[]>;
  Buffer takeBuffer(std::vector<Buffer>& spare, size_t size);
  void giveBack(std::vector<Buffer>& spare, Buffer buffer);
  std::mutex poolMutex_;
  std::vector<Buffer> spareOutput_;  // bytes_ each; guarded by poolMutex_
  std::vector<Buffer> spareInput_;   // a stretch's compressed data each; guarded by poolMutex_

  // The reader's alone.
  std::unique_ptr<Decoder> z_;
  std::shared_ptr<Claim> target_;  // the stretch being confirmed, if any
  uint64_t limit_ = 0;             // compressed bytes the decoder may take now
  bool planned_ = false;
  size_t served_ = 0;  // bytes of the stretch being served, from its start
  std::shared_ptr<Claim> servingClaim_;
  std::vector<uint8_t> window_;  // the last 32 KiB before what is being served or decoded
  bool ended_ = false;
  Error outcome_;
  uint64_t delivered_ = 0;  // bytes read() has delivered
  // What the decoder finished in the byte where a stretch begins, to serve
  // before the stretch: at most 15 bits of codes, and a match left pending.
  static constexpr size_t kTail = 8 * 1024;
  std::vector<uint8_t> tail_;
  size_t tailServed_ = 0;

  // Windowless stretches delivered whose bytes are not yet all resolved,
  // oldest first; guarded by mutex_.
  std::deque<std::shared_ptr<Claim>> unresolved_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<uint64_t, std::shared_ptr<Claim>> claims_;  // by stretch; guarded
  uint64_t readerAt_ = 0;                              // the stretch the reader is in; guarded
  uint64_t nextClaim_ = 0;                             // helpers claim from here on; guarded
  bool stopped_ = false;                               // guarded
  size_t used_ = 0;                                    // guarded
};

}  // namespace quorvel::codec
