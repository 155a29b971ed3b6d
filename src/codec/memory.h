#pragma once

// The memory of the decoders whose data says how much they need: an LZMA
// dictionary, a PPMd model, an xz or zstd window, up to 4 GiB as the archive
// claims. Each decoder allocates through its own DecoderMemory, which refuses
// to pass a fixed limit, and all decoders of one archive share a
// MemoryBudget, so that many workers cannot multiply what one may use.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace quorvel::codec {

inline constexpr uint64_t kMiB = uint64_t{1} << 20;
// The largest dictionary, model or window an entry may need; one that needs
// more is refused (Error::decoderMemory) before its decoder allocates it.
inline constexpr uint64_t kDecoderMemoryLimit = 256 * kMiB;
// What a decoder may hold beside that (LZMA probabilities, zstd's and
// bzip2's tables and blocks): the hard limit of each DecoderMemory is the sum.
inline constexpr uint64_t kDecoderTables = 16 * kMiB;
// The decoders of one archive in use at once together. A decoder that would
// pass it waits for others to finish.
inline constexpr uint64_t kDecodersInFlightLimit = 512 * kMiB;
// An idle decoder (between entries, in the pool) keeps at most this much.
inline constexpr uint64_t kDecoderIdleKeep = 8 * kMiB;

// What the decoders of one archive hold at once. Locked: any thread.
class MemoryBudget {
 public:
  explicit MemoryBudget(uint64_t limit = kDecodersInFlightLimit) : limit_(limit) {}
  MemoryBudget(const MemoryBudget&) = delete;
  MemoryBudget& operator=(const MemoryBudget&) = delete;

  // Takes `bytes`, first waiting while what others hold would take the sum
  // past the limit. It never waits while nothing is held, so one request of
  // any size goes through. A thread must hold no share when it waits here
  // (each entry waits once, at its first large allocation), or two threads
  // could wait for each other.
  void take(uint64_t bytes);
  // Takes `bytes` at once, also past the limit: what an entry needs later on
  // (a larger block or frame) once it holds a share.
  void takeNow(uint64_t bytes);
  void give(uint64_t bytes);

  uint64_t held() const;
  // The most ever held at once.
  uint64_t peak() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable freed_;
  const uint64_t limit_;
  uint64_t held_ = 0;  // guarded by mutex_
  uint64_t peak_ = 0;  // guarded by mutex_
};

// One decoder's allocator. It counts what is live, refuses an allocation
// that would take it past kDecoderMemoryLimit + kDecoderTables, and takes
// what is live from the budget of the entry being decoded. Used by one
// thread at a time, like its decoder.
class DecoderMemory {
 public:
  DecoderMemory() = default;
  ~DecoderMemory();
  DecoderMemory(const DecoderMemory&) = delete;
  DecoderMemory& operator=(const DecoderMemory&) = delete;

  // An entry starts: what is live already is taken from `budget` (null:
  // nothing is shared), and so is every allocation until end().
  void begin(MemoryBudget* budget);
  // The entry is done: its share goes back to the budget.
  void end();

  // Null when the limit or the system refuses; refused() says which.
  void* allocate(size_t size);
  void release(void* p);

  uint64_t live() const { return live_; }
  // Whether an allocation since begin() was refused for the limit.
  bool refused() const { return refused_; }

 private:
  uint64_t live_ = 0;
  MemoryBudget* budget_ = nullptr;
  uint64_t share_ = 0;  // taken from budget_
  bool waited_ = false;
  bool refused_ = false;
  // One freed block of a middle size, kept for the next allocation of the
  // same size: bzip2 allocates its block arrays anew for every stream.
  void* spare_ = nullptr;
  size_t spareSize_ = 0;
};

}  // namespace quorvel::codec
