#include "base/cancel.h"

#include <csignal>

namespace quorvel {
namespace {

std::atomic<CancelToken*> watchedToken{nullptr};

extern "C" void onInterrupt(int) {
  if (CancelToken* token = watchedToken.load()) token->cancel();
}

}  // namespace

void startInterruptWatch(CancelToken& token) {
  watchedToken.store(&token);
  struct sigaction action {};
  action.sa_handler = onInterrupt;
  sigemptyset(&action.sa_mask);
  // Restart interrupted calls so an interrupt never surfaces as EINTR; the
  // work notices the token at its next checkpoint instead.
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
}

void stopInterruptWatch() {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  watchedToken.store(nullptr);
}

}  // namespace quorvel
