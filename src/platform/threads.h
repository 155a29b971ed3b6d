#pragma once

// How many worker threads to run, and how they are started. Any thread.

#include <functional>
#include <thread>

namespace quorvel {

// The worker threads pack and unpack run when not told: the build's fixed
// count (-DQUORVEL_WORKERS) if it has one, otherwise one per core the
// process may run on.
unsigned workerCount();

// Starts a thread running `body`. As std::thread's constructor does, it
// throws std::system_error when the system cannot start another thread; the
// owners of worker threads go on with those that started. Tests pass in
// starters that fail on cue.
using ThreadStarter = std::function<std::thread(std::function<void()> body)>;
std::thread startThread(std::function<void()> body);

}  // namespace quorvel
