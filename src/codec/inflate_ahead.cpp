#include "codec/inflate_ahead.h"

#include <zlib-ng.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <functional>

#include "codec/inflate.h"
#include "codec/restart_points.h"

namespace quorvel::codec {
namespace ahead {
size_t findRestart(std::span<const uint8_t> data, size_t from, size_t to) {
  static constexpr uint8_t kFlush[] = {0x00, 0x00, 0xff, 0xff};
  to = std::min(to, data.size());
  if (from >= to) return to;
  const auto end = data.begin() + static_cast<ptrdiff_t>(std::min(data.size(), to + 3));
  const auto it = std::search(data.begin() + static_cast<ptrdiff_t>(from), end, std::begin(kFlush),
                              std::end(kFlush));
  if (it == end) return to;
  return std::min(to, static_cast<size_t>(it - data.begin()) + sizeof kFlush);
}

namespace {

// Positions `z` at bit `start` of `data`, with `dictionary` as the bytes
// before it (none: matches may not reach before `start`).
bool startAt(zng_stream* z, std::span<const uint8_t> data, BitPos start,
             std::span<const uint8_t> dictionary) {
  size_t byte = static_cast<size_t>(start / 8);
  if (byte >= data.size() || zng_inflateReset(z) != Z_OK) return false;
  if (!dictionary.empty() &&
      zng_inflateSetDictionary(z, dictionary.data(), static_cast<uint32_t>(dictionary.size())) !=
          Z_OK) {
    return false;
  }
  if (const unsigned used = start % 8; used != 0) {
    (void)zng_inflatePrime(z, static_cast<int>(8 - used), data[byte] >> used);
    ++byte;
  }
  z->next_in = data.data() + byte;
  z->avail_in = static_cast<uint32_t>(data.size() - byte);
  return true;
}

// Decodes from where `z` stands, block by block, into `room`, recording in
// `out` the last boundary reached; false when not even one block decoded.
// A block at a time, so the stretch ends at the last boundary reached: a
// match into a missing window, like running out of data or room, leaves the
// rest to the reader.
bool decodeBlocks(zng_stream* z, std::span<const uint8_t> data, BitPos stopAt,
                  std::span<uint8_t> room, Stretch& out, const std::function<void()>& started,
                  const std::function<bool()>& wanted) {
  z->next_out = room.data();
  z->avail_out = static_cast<uint32_t>(room.size());
  bool first = true;
  for (;;) {
    const int rc = zng_inflate(z, Z_BLOCK);
    const bool boundary =
        rc == Z_STREAM_END || ((rc == Z_OK || rc == Z_BUF_ERROR) && (z->data_type & 128) != 0);
    if (!boundary) break;
    const uint64_t taken = static_cast<uint64_t>(z->next_in - data.data());
    out.end = taken * 8 - static_cast<unsigned>(z->data_type & 7);
    // After the final block's end zlib-ng says it is the last (64) before
    // the call that would return Z_STREAM_END.
    out.final = rc == Z_STREAM_END || (z->data_type & 64) != 0;
    out.plainSize = room.size() - z->avail_out;
    if (first && started) started();
    first = false;
    if (out.final || out.end >= stopAt || (wanted && !wanted())) break;
  }
  return !first;
}

// Two stand-ins for the unknown window, byte i of each naming position i:
// decoded with each, a byte that came from the window differs (high - low
// - 1 is i / 256, never 255), and one that did not is the same.
const std::array<uint8_t, kWindow>& standIn(bool high) {
  static const auto kStandIns = [] {
    std::array<std::array<uint8_t, kWindow>, 2> d{};
    for (size_t i = 0; i < kWindow; ++i) {
      d[0][i] = static_cast<uint8_t>(i);
      d[1][i] = static_cast<uint8_t>(i + 1 + (i >> 8));
    }
    return d;
  }();
  return kStandIns[high ? 1 : 0];
}

}  // namespace

bool decodeRestart(std::span<const uint8_t> data, size_t start, BitPos stopAt, size_t maxBytes,
                   Stretch& out, const std::function<void()>& started,
                   const std::function<bool()>& wanted) {
  out.start = BitPos{start} * 8;
  out.end = out.start;
  out.final = false;
  out.plainSize = 0;
  out.marked = 0;
  Inflate in;
  if (!in.ok() || !startAt(&in.stream(), data, out.start, {})) return false;
  if (!out.plain) out.plain.reset(new uint8_t[maxBytes]);
  return decodeBlocks(&in.stream(), data, stopAt, std::span(out.plain.get(), maxBytes), out,
                      started, wanted);
}

bool decodeWindowless(std::span<const uint8_t> data, BitPos start, BitPos stopAt, size_t maxBytes,
                      Stretch& out, const std::function<void()>& started,
                      const std::function<bool()>& wanted) {
  out.start = start;
  out.end = start;
  out.final = false;
  out.plainSize = 0;
  out.marked = 0;
  Inflate in;
  if (!in.ok() || !startAt(&in.stream(), data, start, standIn(false))) return false;
  if (!out.plain) out.plain.reset(new uint8_t[maxBytes]);
  if (!out.alt) out.alt.reset(new uint8_t[maxBytes]);
  if (!decodeBlocks(&in.stream(), data, stopAt, std::span(out.plain.get(), maxBytes), out, started,
                    wanted)) {
    return false;
  }
  // Again with the other stand-in, as far as the output depends on the
  // window: once 32 KiB have come without a byte from it, nothing after can.
  if (!startAt(&in.stream(), data, start, standIn(true))) return false;
  constexpr size_t kPiece = 64 * 1024;
  size_t done = 0;
  while (done < out.plainSize && done - out.marked < kWindow) {
    if (wanted && !wanted()) return false;
    const size_t n = std::min(kPiece, out.plainSize - done);
    in.stream().next_out = out.alt.get() + done;
    in.stream().avail_out = static_cast<uint32_t>(n);
    const int rc = zng_inflate(&in.stream(), Z_NO_FLUSH);
    const size_t got = n - in.stream().avail_out;
    // The same codes as the first time, so the same bytes but for those
    // from the window; anything else is a fault of this decoder's.
    if (got != n && !(rc == Z_STREAM_END && done + got == out.plainSize)) return false;
    for (size_t i = done + got; i > done; --i) {
      if (out.plain[i - 1] != out.alt[i - 1]) {
        out.marked = i;
        break;
      }
    }
    done += got;
  }
  return true;
}

void fillWindowTable(std::span<const uint8_t> window, WindowTable& table) {
  std::memcpy(table.data(), window.data(), kWindow);
  for (unsigned v = 0; v < 256; ++v) table[0xff00 + v] = static_cast<uint8_t>(v);
}

void resolve(std::span<uint8_t> low, const uint8_t* high, const WindowTable& table) {
  // Every byte is one look-up without a branch: which bytes came from the
  // window follows the data and is not predictable. The positions a piece
  // at a time, in a loop the compiler vectorizes, then the look-ups.
  constexpr size_t kPiece = 256;
  std::array<uint16_t, kPiece> at;
  for (size_t from = 0; from < low.size(); from += kPiece) {
    const size_t n = std::min(kPiece, low.size() - from);
    uint8_t* const l = low.data() + from;
    const uint8_t* const h = high + from;
    for (size_t i = 0; i < n; ++i) {
      const auto page = static_cast<uint8_t>(h[i] - l[i] - 1);  // 0xff: the same byte
      const uint16_t same = l[i] == h[i] ? 0x8000 : 0;
      at[i] = static_cast<uint16_t>(((page << 8 | l[i]) & (kWindow - 1)) | same);
    }
    for (size_t i = 0; i < n; ++i) l[i] = table[at[i]];
  }
}

}  // namespace ahead

using ahead::BitPos;

// Candidates tried per stretch: flush markers (a file's blocks end with one
// each, and every kBlocksPerRestart-th is a restart point), or guessed
// blocks.
constexpr int kRestartTries = 32;

struct InflateAhead::Claim {
  explicit Claim(InflateAhead& owner) : owner(owner) {}
  ~Claim() {
    if (stretch.plain) owner.giveBack(owner.spareOutput_, std::move(stretch.plain));
    if (stretch.alt) owner.giveBack(owner.spareOutput_, std::move(stretch.alt));
  }
  Claim(const Claim&) = delete;
  Claim& operator=(const Claim&) = delete;

  InflateAhead& owner;
  uint64_t index = 0;
  // Guarded by the object's mutex.
  bool started = false;  // `start` is known
  BitPos start = 0;
  bool done = false;
  bool ok = false;
  // Written by the helper before `done`, read by the reader after.
  ahead::Stretch stretch;
  // Windowless: set by the reader when it serves the stretch, before any
  // writer sees it: the 32 KiB before it, and where it begins in the output.
  std::unique_ptr<ahead::WindowTable> window;
  uint64_t outputAt = 0;
};

// The reader's zlib-ng decoder over the entry's compressed data, which it
// reads by position in pieces, never past the limit it is given, so that it
// can be stopped exactly where a helper's stretch should begin.
class InflateAhead::Decoder {
 public:
  static constexpr size_t kInput = 256 * 1024;

  Decoder(const PositionalReader& file, uint64_t pos, uint64_t length)
      : file_(file), pos_(pos), length_(length), in_(new uint8_t[kInput]) {}

  enum class Status { outFull, limit, end, fault };

  // Inflates into `out` until it is full, the stream ends, or every byte up
  // to `limit` has been taken (with Z_BLOCK: or a block has ended); the
  // fault, when there is one, in `err`.
  Status decode(std::span<uint8_t> out, uint64_t limit, size_t& produced, Error& err,
                int flush = Z_NO_FLUSH) {
    if (!inflate_.ok()) {
      err = Error::reason(ENOMEM);
      return Status::fault;
    }
    z_.next_out = out.data();
    z_.avail_out = static_cast<uint32_t>(std::min<size_t>(out.size(), UINT_MAX));
    const uint32_t room = z_.avail_out;
    limit = std::min(limit, length_);
    for (;;) {
      if (z_.avail_in == 0 && fed_ < limit && !readErr_) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(kInput, limit - fed_));
        ReadResult r = file_.readAt(std::span(in_.get(), n), pos_ + fed_);
        fed_ += r.n;
        z_.next_in = in_.get();
        z_.avail_in = static_cast<uint32_t>(r.n);
        if (r.err) readErr_ = r.err;
      }
      // At a block boundary with every byte up to the limit taken, nothing
      // is pending: another call would only step past the boundary (its
      // type bits not yet there), and the boundary could not be confirmed.
      if (z_.avail_in == 0 && fed_ >= limit && limit < length_ && (z_.data_type & 128) != 0) {
        produced = room - z_.avail_out;
        return Status::limit;
      }
      const int rc = zng_inflate(&z_, flush);
      produced = room - z_.avail_out;
      if (rc == Z_STREAM_END) {
        err = Error::eof();
        return Status::end;
      }
      if ((err = inflateFault(rc, taken()))) return Status::fault;
      if (z_.avail_out == 0) return Status::outFull;
      if (z_.avail_in == 0 && (fed_ >= limit || readErr_)) {
        if (readErr_ || fed_ >= length_) {
          // The data ran out, or could not be read, before the final block.
          err = !readErr_ || readErr_.isEof() ? Error::unexpectedEof() : readErr_;
          return Status::fault;
        }
        return Status::limit;
      }
      if (flush == Z_BLOCK && (z_.data_type & 128) != 0) return Status::limit;
    }
  }

  // Compressed bytes taken so far, and the bit the decoder stands at when it
  // is at a block boundary.
  uint64_t taken() const { return fed_ - z_.avail_in; }
  uint64_t fed() const { return fed_; }
  bool atBoundary(BitPos at) const {
    return (z_.data_type & 128) != 0 && taken() * 8 - static_cast<unsigned>(z_.data_type & 7) == at;
  }

  // The decoder's last 32 KiB of output.
  void dictionary(std::vector<uint8_t>& out) {
    out.resize(ahead::kWindow);
    uint32_t n = 0;
    (void)zng_inflateGetDictionary(&z_, out.data(), &n);
    out.resize(n);
  }

  // Starts over at the block boundary `at`, `window` the bytes before it.
  Error restart(BitPos at, std::span<const uint8_t> window) {
    if (zng_inflateReset(&z_) != Z_OK ||
        zng_inflateSetDictionary(&z_, window.data(), static_cast<uint32_t>(window.size())) !=
            Z_OK) {
      return Error::reason(ENOMEM);
    }
    fed_ = at / 8;
    z_.avail_in = 0;
    if (at % 8 != 0) {
      uint8_t byte = 0;
      ReadResult r = file_.readAt(std::span(&byte, 1), pos_ + fed_);
      if (r.n != 1) return r.err && !r.err.isEof() ? r.err : Error::unexpectedEof();
      ++fed_;
      (void)zng_inflatePrime(&z_, static_cast<int>(8 - at % 8), byte >> (at % 8));
    }
    // At the boundary `at`, as a decode stopped there would say, so that a
    // stretch beginning right there is confirmed without another call.
    z_.data_type = 128 + static_cast<int>((8 - at % 8) % 8);
    return {};
  }

 private:
  const PositionalReader& file_;
  const uint64_t pos_;
  const uint64_t length_;
  Inflate inflate_;
  zng_stream& z_ = inflate_.stream();
  std::unique_ptr<uint8_t[]> in_;
  uint64_t fed_ = 0;
  Error readErr_;
};

InflateAhead::InflateAhead(const PositionalReader& file, uint64_t pos, uint64_t length,
                           bool windowless)
    : file_(file),
      pos_(pos),
      length_(length),
      windowless_(windowless),
      input_(windowless ? kWindowlessInput : kStretchInput),
      bytes_(windowless ? kWindowlessBytes : kStretchBytes),
      z_(std::make_unique<Decoder>(file, pos, length)) {}

InflateAhead::~InflateAhead() = default;

InflateAhead::Buffer InflateAhead::takeBuffer(std::vector<Buffer>& spare, size_t size) {
  {
    std::lock_guard lock(poolMutex_);
    if (!spare.empty()) {
      Buffer b = std::move(spare.back());
      spare.pop_back();
      return b;
    }
  }
  return Buffer(new uint8_t[size]);
}

void InflateAhead::giveBack(std::vector<Buffer>& spare, Buffer buffer) {
  std::lock_guard lock(poolMutex_);
  spare.push_back(std::move(buffer));
}

bool InflateAhead::hasRestartPoints(const PositionalReader& file, uint64_t pos, uint64_t length) {
  if (length < kMinInput) return false;
  // quorvel's own streams end each block of kBlockSize bytes of content with
  // a flush marker, so one lies within the first block's compressed bytes
  // (at most the block stored: a 5-byte header per 16383 bytes, and the
  // marker). Another tool's stream seldom has any: without one there, the
  // probe below, which reads megabytes, is spared.
  {
    constexpr size_t kFirstBlock = kBlockSize + 5 * (kBlockSize / 16383 + 1) + 16;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(kFirstBlock, length));
    const auto head = std::make_unique_for_overwrite<uint8_t[]>(n);
    const std::span<uint8_t> data(head.get(), n);
    if (file.readAt(data, pos).n < n) return false;
    if (ahead::findRestart(data, 0, n) >= n) return false;
  }
  // From the second stretch on, a stretch at a time, as far as restart
  // points may lie apart: the packer's 2 MiB of content rarely take more
  // than that compressed. A block of each candidate: a restart point's
  // first block decodes, anything else soon fails.
  constexpr uint64_t kProbeInput = 2 * 1024 * 1024;
  constexpr size_t kProbeBytes = 1024 * 1024;
  std::vector<uint8_t> piece(kStretchInput + kStretchInput / 4);
  ahead::Stretch s;
  int tries = 0;
  for (uint64_t from = kStretchInput; from < std::min(length, kStretchInput + kProbeInput);
       from += kStretchInput) {
    const auto data = std::span(piece).first(
        static_cast<size_t>(std::min<uint64_t>(piece.size(), length - from)));
    if (file.readAt(data, pos + from).n < data.size()) return false;
    const size_t end = std::min(kStretchInput, data.size());
    for (size_t at = 0; tries < kRestartTries; ++tries) {
      at = ahead::findRestart(data, at, end);
      if (at >= end) break;
      if (ahead::decodeRestart(data, at, BitPos{at} * 8 + 1, kProbeBytes, s)) return true;
    }
  }
  return false;
}

ReadResult InflateAhead::end(size_t produced, Error outcome) {
  ended_ = true;
  outcome_ = std::move(outcome);
  servingClaim_.reset();
  target_.reset();
  stop();
  return {produced, outcome_};
}

void InflateAhead::stop() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    claims_.clear();
  }
  changed_.notify_all();
}

size_t InflateAhead::stretchesUsed() const {
  std::lock_guard lock(mutex_);
  return used_;
}

void InflateAhead::dropClaim(uint64_t index) {
  std::lock_guard lock(mutex_);
  claims_.erase(index);
}

void InflateAhead::plan() {
  planned_ = true;
  target_.reset();
  const uint64_t at = z_->fed();
  // The stretch the decoder is in may still have a helper's start ahead of
  // it; the first stretch is always the reader's.
  uint64_t next = std::max<uint64_t>(1, at / input_);
  std::unique_lock lock(mutex_);
  for (;; ++next) {
    readerAt_ = next - 1;
    std::erase_if(claims_, [next](const auto& c) { return c.first < next; });
    changed_.notify_all();
    if (next >= stretches()) {
      limit_ = length_;
      return;
    }
    const uint64_t nominal = next * input_;
    const auto it = claims_.find(next);
    if (it == claims_.end()) {
      // Nobody has it: the reader decodes it too.
      if (nominal > at) {
        limit_ = nominal;
        return;
      }
      continue;
    }
    const std::shared_ptr<Claim> c = it->second;
    if (!c->started && !c->done && nominal > at) {
      // Its start is not known yet: decode up to its nominal start, and
      // look again from there. The reader never waits for a helper: a
      // stretch not started by then is the reader's.
      limit_ = nominal;
      return;
    }
    if (c->started && !(c->done && !c->ok) && c->start / 8 >= at) {
      target_ = c;
      limit_ = c->start / 8;
      return;
    }
    claims_.erase(next);
  }
}

bool InflateAhead::takeForServing(const std::shared_ptr<Claim>& c, uint64_t outputAt) {
  std::lock_guard lock(mutex_);
  if (!c->done || !c->ok) return false;
  if (windowless_) {
    // Helpers start a stretch in the compressed data's second stretch at
    // the earliest, so there are always 32 KiB before it but in a stream
    // that is corrupt (or that ends) there.
    if (window_.size() != ahead::kWindow) return false;
    c->window = std::make_unique<ahead::WindowTable>();
    ahead::fillWindowTable(window_, *c->window);
    c->outputAt = outputAt;
    if (c->stretch.marked > 0) unresolved_.push_back(c);
  }
  servingClaim_ = c;
  served_ = 0;
  readerAt_ = c->index;
  ++used_;
  changed_.notify_all();
  return true;
}

void InflateAhead::afterServed(uint64_t outputAt) {
  const std::shared_ptr<Claim> c = std::move(servingClaim_);
  const ahead::Stretch& s = c->stretch;
  // The bytes before what comes next: the stretch's last 32 KiB, after what
  // is left of the old window if the stretch is shorter.
  std::vector<uint8_t> window;
  window.reserve(ahead::kWindow);
  const size_t total = window_.size() + s.plainSize;
  size_t skip = total > ahead::kWindow ? total - ahead::kWindow : 0;
  auto append = [&](const uint8_t* p, size_t n) {
    const size_t cut = std::min(skip, n);
    skip -= cut;
    window.insert(window.end(), p + cut, p + n);
  };
  append(window_.data(), window_.size());
  const size_t fromStretch = window.size();
  append(s.plain.get(), s.plainSize);
  // Its bytes from the window, for the decoding that goes on from here.
  const size_t at = s.plainSize - (window.size() - fromStretch);
  if (at < s.marked) {
    ahead::resolve(std::span(window).subspan(fromStretch, s.marked - at), s.alt.get() + at,
                   *c->window);
  }
  window_ = std::move(window);
  // Served: what the writer still needs of it is `alt`.
  giveBack(spareOutput_, std::move(c->stretch.plain));
  dropClaim(c->index);
  const BitPos boundary = s.end;
  // Chained: the next stretch begins where this one ended.
  std::shared_ptr<Claim> next;
  {
    std::unique_lock lock(mutex_);
    const uint64_t index = boundary / 8 / input_;
    std::erase_if(claims_, [index](const auto& k) { return k.first < index; });
    const auto it = claims_.find(index);
    if (it != claims_.end() && index > c->index) {
      next = it->second;
      if (!next->done || next->start != boundary) next.reset();
    }
  }
  if (next && takeForServing(next, outputAt)) return;
  planned_ = false;
  if (Error err = z_->restart(boundary, window_)) {
    (void)end(0, std::move(err));
  }
}

ReadResult InflateAhead::read(std::span<uint8_t> out) {
  ReadResult r = readSome(out);
  delivered_ += r.n;
  return r;
}

ReadResult InflateAhead::readSome(std::span<uint8_t> out) {
  if (out.empty()) return {};
  size_t produced = 0;
  for (;;) {
    if (tailServed_ < tail_.size()) {
      const size_t n = std::min(tail_.size() - tailServed_, out.size() - produced);
      std::memcpy(out.data() + produced, tail_.data() + tailServed_, n);
      tailServed_ += n;
      produced += n;
      if (produced == out.size()) return {produced, {}};
    }
    if (ended_) return {produced, outcome_};
    if (servingClaim_) {
      const ahead::Stretch& s = servingClaim_->stretch;
      const size_t n = std::min(s.plainSize - served_, out.size() - produced);
      std::memcpy(out.data() + produced, s.plain.get() + served_, n);
      produced += n;
      served_ += n;
      if (served_ < s.plainSize) return {produced, {}};
      if (s.final) return end(produced, Error::eof());
      afterServed(delivered_ + produced);
      if (ended_) return {produced, outcome_};
      if (produced == out.size()) return {produced, {}};
      continue;
    }
    if (!planned_) plan();
    size_t n = 0;
    Error err;
    const Decoder::Status status = z_->decode(out.subspan(produced), limit_, n, err);
    produced += n;
    switch (status) {
      case Decoder::Status::outFull: return {produced, {}};
      case Decoder::Status::end:
      case Decoder::Status::fault: return end(produced, std::move(err));
      case Decoder::Status::limit: break;
    }
    if (!target_) {
      planned_ = false;
      continue;
    }
    // Every byte before the stretch's first one is taken: the decoder says
    // whether a block ends exactly there, once it has one more byte when the
    // stretch begins inside it. The few bytes that byte may finish go out
    // before anything after them.
    const BitPos start = target_->start;
    const std::shared_ptr<Claim> c = std::move(target_);
    planned_ = false;
    if (start % 8 != 0) {
      tail_.resize(kTail);
      const Decoder::Status last = z_->decode(tail_, start / 8 + 1, n, err, Z_BLOCK);
      tail_.resize(n);
      tailServed_ = 0;
      if (last == Decoder::Status::end || last == Decoder::Status::fault) {
        (void)end(0, std::move(err));
        continue;
      }
    }
    if (z_->atBoundary(start)) {
      z_->dictionary(window_);
      if (takeForServing(c, delivered_ + produced + tail_.size())) continue;
    }
    dropClaim(c->index);
  }
}

std::shared_ptr<InflateAhead::Claim> InflateAhead::claim(bool wait) {
  std::unique_lock lock(mutex_);
  uint64_t index = 0;
  for (;;) {
    if (stopped_) return nullptr;
    const uint64_t lead = windowless_ ? kWindowlessLead : kLead;
    index = std::max(nextClaim_, readerAt_ + lead);
    if (index >= stretches()) return nullptr;
    // Windowless, one stretch at a time: only the writing thread decodes.
    if (index <= readerAt_ + lead + (windowless_ ? 0 : kAhead - kLead)) break;
    if (!wait) return nullptr;
    changed_.wait(lock);
  }
  nextClaim_ = index + 1;
  auto c = std::make_shared<Claim>(*this);
  c->index = index;
  claims_[index] = c;
  return c;
}

bool InflateAhead::help() {
  const std::shared_ptr<Claim> c = claim(true);
  if (!c) return false;
  decodeClaim(c, {});
  return true;
}

bool InflateAhead::helpNow(const std::function<void()>& between) {
  const std::shared_ptr<Claim> c = claim(false);
  if (!c) return false;
  decodeClaim(c, between);
  return true;
}

void InflateAhead::decodeClaim(const std::shared_ptr<Claim>& c,
                               const std::function<void()>& between) {
  const uint64_t index = c->index;
  // The stretch's data, and some beyond for the block that crosses its end.
  const uint64_t from = index * input_;
  const uint64_t to = std::min(length_, from + input_ + input_ / 4);
  Buffer input = takeBuffer(spareInput_, input_ + input_ / 4);
  const std::span<uint8_t> data(input.get(), static_cast<size_t>(to - from));
  ReadResult r = file_.readAt(data, pos_ + from);
  bool ok = !r.err;
  ahead::Stretch& s = c->stretch;
  if (ok) {
    s.plain = takeBuffer(spareOutput_, bytes_);
    if (windowless_) s.alt = takeBuffer(spareOutput_, bytes_);
    const BitPos stopAt = BitPos{input_} * 8;
    ok = false;
    // The reader plans its own decoding by where the stretch starts, which
    // is set once: a try that fails after it (the stretch no longer wanted)
    // is the last.
    bool started = false;
    const auto startedAt = [&](BitPos p) {
      return [&, p] {
        started = true;
        {
          std::lock_guard lock(mutex_);
          c->start = from * 8 + p;
          c->started = true;
        }
        changed_.notify_all();
      };
    };
    // A stretch the reader has given up on, or passed, is not finished.
    const auto stillWanted = [&] {
      std::lock_guard lock(mutex_);
      const auto it = claims_.find(index);
      return !stopped_ && it != claims_.end() && it->second == c;
    };
    const auto wanted = [&] {
      if (between) between();
      return stillWanted();
    };
    // The first block in the stretch that decodes: after a flush marker that
    // is no restart point, the first match reaching before it ends the try;
    // after a false guess at a block, the first code that makes no sense.
    BitPos at = 0;
    for (int tries = 0; tries < kRestartTries && !ok && !started && stillWanted(); ++tries) {
      if (windowless_) {
        at = findBlock(data, tries == 0 ? 0 : at + 1, stopAt);
        if (at >= stopAt) break;
        ok = ahead::decodeWindowless(data, at, stopAt, bytes_, s, startedAt(at), wanted);
      } else {
        at = BitPos{ahead::findRestart(data, static_cast<size_t>(at / 8), stopAt / 8)} * 8;
        if (at >= stopAt) break;
        ok = ahead::decodeRestart(data, static_cast<size_t>(at / 8), stopAt, bytes_, s,
                                  startedAt(at), wanted);
      }
    }
  }
  giveBack(spareInput_, std::move(input));
  std::lock_guard lock(mutex_);
  if (ok) {
    // Positions from the entry's first bit.
    s.start += from * 8;
    s.end += from * 8;
  }
  c->ok = ok;
  c->done = true;
  changed_.notify_all();
}

void InflateAhead::resolveOutput(uint64_t offset, std::span<uint8_t> bytes) {
  const uint64_t end = offset + bytes.size();
  std::vector<std::shared_ptr<Claim>> overlapping;
  {
    std::lock_guard lock(mutex_);
    for (const auto& c : unresolved_) {
      if (c->outputAt >= end) break;
      overlapping.push_back(c);
    }
    // Pieces come in order: a stretch that ends here is done with.
    while (!unresolved_.empty() &&
           unresolved_.front()->outputAt + unresolved_.front()->stretch.marked <= end) {
      unresolved_.pop_front();
    }
  }
  for (const auto& c : overlapping) {
    const uint64_t from = std::max(offset, c->outputAt);
    const uint64_t to = std::min(end, c->outputAt + c->stretch.marked);
    if (from >= to) continue;
    ahead::resolve(
        bytes.subspan(static_cast<size_t>(from - offset), static_cast<size_t>(to - from)),
        c->stretch.alt.get() + (from - c->outputAt), *c->window);
  }
}

}  // namespace quorvel::codec
