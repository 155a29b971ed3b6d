#pragma once

#include <atomic>

#include "base/io.h"

namespace quorvel {

// One-way switch from active to cancelled, shared by the SIGINT handler
// (platform/signals.h) and the work. Reading it is one relaxed atomic load, cheap enough for every
// copy chunk.
class CancelToken {
 public:
  void cancel() noexcept { cancelled_.store(true, std::memory_order_relaxed); }
  bool cancelled() const noexcept { return cancelled_.load(std::memory_order_relaxed); }
  // Nothing while active; "context canceled" once cancelled.
  Error err() const { return cancelled() ? Error::canceled() : Error{}; }

 private:
  std::atomic<bool> cancelled_{false};
  static_assert(std::atomic<bool>::is_always_lock_free, "used from a signal handler");
};

// A byte source that checks the token before every read and passes the read
// through unchanged otherwise. It owns neither field.
struct interruptReader final : ByteSource {
  interruptReader(const CancelToken& context, ByteSource& reader)
      : Context(context), Reader(reader) {}

  ReadResult read(std::span<uint8_t> buf) override {
    if (Error err = Context.err()) return {0, std::move(err)};
    return Reader.read(buf);
  }

  const CancelToken& Context;
  ByteSource& Reader;
};

}  // namespace quorvel
