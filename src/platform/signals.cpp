#include "platform/signals.h"

#include <csignal>

namespace quorvel {
namespace {

std::atomic<CancelToken*> watchedToken{nullptr};

extern "C" void onInterrupt(int) {
  if (CancelToken* token = watchedToken.load()) token->cancel();
}

void setAction(int signal, void (*handler)(int), int flags = 0) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = flags;
  sigaction(signal, &action, nullptr);
}

}  // namespace

void startInterruptWatch(CancelToken& token) {
  watchedToken.store(&token);
  // Restart interrupted calls so an interrupt never surfaces as EINTR; the
  // work notices the token at its next checkpoint instead.
  setAction(SIGINT, onInterrupt, SA_RESTART);
}

void stopInterruptWatch() {
  setAction(SIGINT, SIG_IGN);
  watchedToken.store(nullptr);
}

void ignoreFileSizeSignal() { setAction(SIGXFSZ, SIG_IGN); }

}  // namespace quorvel
