#pragma once

// Thread starters that run out of threads on cue, for the owners of worker
// threads that must go on with those that started.

#include <cerrno>
#include <memory>
#include <system_error>
#include <thread>

#include "platform/threads.h"

namespace quorvel::testing {

// Starts `allowed` threads, then fails as std::thread does when the system
// has no room for another.
inline ThreadStarter failingAfter(unsigned allowed) {
  auto started = std::make_shared<unsigned>(0);
  return [started, allowed](std::function<void()> body) {
    if ((*started)++ >= allowed) throw std::system_error(EAGAIN, std::generic_category(), "thread");
    return std::thread(std::move(body));
  };
}

}  // namespace quorvel::testing
