#pragma once

// How far a job has come, for a reader outside the job (the status channel).
// The job's threads only add to counters where they already do the work; a
// reader takes a snapshot now and then. A job given no Progress (a null
// pointer) pays nothing.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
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
  static StartInfo totals(std::string_view op, uint64_t bytes, uint64_t entries) {
    StartInfo info;
    info.op = op;
    info.totalBytes = bytes;
    info.totalEntries = entries;
    return info;
  }

  std::string_view op;        // "pack" or "unpack"
  uint64_t totalBytes = 0;    // content bytes the job expects to handle
  uint64_t totalEntries = 0;  // files and folders it expects to write
  std::vector<StartField> extra;
};

// Threads: begin() and setCurrent() are called by the job's main thread;
// addBytes() and addEntry() by any thread of the job; started() and
// snapshot() by the reader. Counters only grow.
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
  void setCurrent(std::string_view name) {
    std::lock_guard lock(mutex_);
    current_.assign(name);
  }

  std::optional<StartInfo> started() const {
    std::lock_guard lock(mutex_);
    return start_;
  }
  Snapshot snapshot() const {
    Snapshot s;
    s.doneBytes = doneBytes_.load(std::memory_order_relaxed);
    s.doneEntries = doneEntries_.load(std::memory_order_relaxed);
    std::lock_guard lock(mutex_);
    s.current = current_;
    return s;
  }

 private:
  std::atomic<uint64_t> doneBytes_{0};
  std::atomic<uint64_t> doneEntries_{0};
  mutable std::mutex mutex_;
  std::optional<StartInfo> start_;  // guarded by mutex_
  std::string current_;             // guarded by mutex_
};

}  // namespace quorvel
