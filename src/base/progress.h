#pragma once

// How far a job has come, for a reader outside the job (the status channel).
// The job's threads only add to counters where they already do the work; a
// reader takes a snapshot now and then. A job given no Progress (a null
// pointer) pays nothing.

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace quorvel {

// A field of the start event beyond the totals, added by the operation that
// knows it, e.g. how unpack read the archive's names.
struct StartField {
  std::string key;
  std::variant<std::string, bool> value;
};

// What is known when the work begins.
struct StartInfo {
  std::string_view op;        // "pack" or "unpack"
  uint64_t totalBytes = 0;    // content bytes the job expects to handle
  uint64_t totalEntries = 0;  // files and folders it expects to write
  std::vector<StartField> extra;
};

// Something the job tells the front end beside its progress, without
// failing: an entry whose name is too long for Windows, say.
struct Warning {
  std::string kind;     // "long-path"
  std::string name;     // the entry's name
  uint64_t length = 0;  // the name's length in UTF-16 units
};

// Threads: begin() and setCurrent() are called by the job's main thread;
// addBytes(), addEntry() and warn() by any thread of the job; started(),
// snapshot() and takeWarnings() by one reader thread at a time. Counters
// only grow.
class Progress {
 public:
  struct Snapshot {
    uint64_t doneBytes = 0;
    uint64_t doneEntries = 0;
    std::string current;  // the entry most recently started
    friend bool operator==(const Snapshot&, const Snapshot&) = default;
  };

  // Once, when the totals are known; nothing is reported before.
  void begin(StartInfo info) {
    std::lock_guard lock(mutex_);
    start_ = std::move(info);
  }
  void addBytes(uint64_t n) { doneBytes_.fetch_add(n, std::memory_order_relaxed); }
  void addEntry() { doneEntries_.fetch_add(1, std::memory_order_relaxed); }
  // Called once per entry, so it takes no lock: the name goes into the
  // job's own buffer, which is then swapped for the spare one.
  void setCurrent(std::string_view name);

  std::optional<StartInfo> started() const {
    std::lock_guard lock(mutex_);
    return start_;
  }
  Snapshot snapshot() const;

  // Warnings are rare: each takes the lock, and none is ever dropped.
  void warn(Warning warning) {
    std::lock_guard lock(mutex_);
    warnings_.push_back(std::move(warning));
  }
  // The warnings given since the last call, oldest first. Taking them is the
  // reader's, as snapshot()'s swaps are.
  std::vector<Warning> takeWarnings() const {
    std::lock_guard lock(mutex_);
    return std::exchange(warnings_, {});
  }

 private:
  // The current name travels in three buffers: the job's thread writes one
  // (back_), the reader reads one (front_), and the spare holds the newest
  // finished name until one of them swaps it for its own. Each buffer
  // belongs to one thread at a time; the swaps on spare_ hand them over.
  static constexpr uint8_t kIndex = 3;
  static constexpr uint8_t kNewer = 4;  // the spare is newer than the reader's buffer

  std::atomic<uint64_t> doneBytes_{0};
  std::atomic<uint64_t> doneEntries_{0};
  mutable std::mutex mutex_;
  std::optional<StartInfo> start_;         // guarded by mutex_
  mutable std::vector<Warning> warnings_;  // guarded by mutex_
  mutable std::array<std::string, 3> names_;
  uint8_t back_ = 0;           // the job's thread's
  mutable uint8_t front_ = 1;  // the reader's
  mutable std::atomic<uint8_t> spare_{2};
};

}  // namespace quorvel
