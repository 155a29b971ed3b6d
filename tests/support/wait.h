#pragma once

// Waiting in a test for another thread's progress, never without end.

#include <chrono>
#include <thread>

namespace quorvel::testing {

// Polls `done` until it holds or `limit` has passed; tells which. A run that
// never gets there fails its own checks instead of holding the suite.
template <class Done>
bool waitUntil(Done done, std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

}  // namespace quorvel::testing
