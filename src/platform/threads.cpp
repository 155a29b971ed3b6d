#include "platform/threads.h"

#include <algorithm>

namespace quorvel {

unsigned workerCount() {
  if (QUORVEL_WORKERS > 0) return QUORVEL_WORKERS;
  return std::max(1u, std::thread::hardware_concurrency());
}

std::thread startThread(std::function<void()> body) { return std::thread(std::move(body)); }

}  // namespace quorvel
