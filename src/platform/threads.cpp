#include "platform/threads.h"

#include <algorithm>

#if defined(__linux__)
#include <sched.h>
#endif

namespace quorvel {

namespace {

// The cores this process may run on. macOS has no affinity to honour; on
// Linux a container or `taskset` may allow fewer cores than the machine has,
// and a thread per core of the machine would then only take turns.
unsigned usableCores() {
#if defined(__linux__)
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
#endif
  return std::thread::hardware_concurrency();
}

}  // namespace

unsigned workerCount() {
  if (QUORVEL_WORKERS > 0) return QUORVEL_WORKERS;
  return std::max(1u, usableCores());
}

std::thread startThread(std::function<void()> body) { return std::thread(std::move(body)); }

}  // namespace quorvel
