/*
 * Turns a textual descriptor number into an int, and does blocking-style reads and writes on such
 * descriptors. Parsing does not check that the number is open; the fcntl calls in readDescriptor
 * and writableDescriptor do. suppressBrokenPipe must run before writeDescriptor, on Linux in the
 * same thread, for a departed reader to give false instead of a signal.
 */
#include "platform/descriptor.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>

namespace quorvel {

std::optional<int> descriptorNumber(std::string_view text) {
  // Nine digits give at most 999999999, so the sum below cannot overflow an int.
  if (text.empty() || text.size() > 9) return std::nullopt;
  int fd = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    fd = fd * 10 + (c - '0');
  }
  if (fd < 3) return std::nullopt;
  return fd;
}

Result<std::string> readDescriptor(int fd, size_t limit) {
  if (::fcntl(fd, F_GETFD) == -1) return Error::reason(errno);
  std::string text;
  int failed = 0;
  constexpr size_t kPiece = 64 * 1024;
  while (text.size() <= limit) {
    // With a limit of 100000 the pieces are 65536, then 34465: 100001 bytes end the loop.
    const size_t want = std::min(kPiece, limit + 1 - text.size());
    const size_t had = text.size();
    text.resize(had + want);
    const ssize_t n = ::read(fd, text.data() + had, want);
    text.resize(had + (n > 0 ? static_cast<size_t>(n) : 0));
    if (n == 0) break;
    if (n < 0 && errno != EINTR) {
      failed = errno;
      break;
    }
  }
  ::close(fd);
  // Kept from before the close, which may change errno.
  if (failed != 0) return Error::reason(failed);
  return text;
}

bool writableDescriptor(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return false;
  const int mode = flags & O_ACCMODE;
  return mode == O_WRONLY || mode == O_RDWR;
}

void suppressBrokenPipe(int fd) {
#if defined(__APPLE__)
  (void)::fcntl(fd, F_SETNOSIGPIPE, 1);
#else
  (void)fd;
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  (void)::pthread_sigmask(SIG_BLOCK, &set, nullptr);
#endif
}

bool writeDescriptor(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      // A non-blocking end, whose flags belong to the open file we share with
      // the parent and stay as they are: wait for room as a blocking write
      // would.
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        struct pollfd room {};
        room.fd = fd;
        room.events = POLLOUT;
        // An error or hang-up also ends the wait; the repeated write then reports it.
        if (::poll(&room, 1, -1) >= 0 || errno == EINTR) continue;
      }
      return false;
    }
    // A write may take only part, so the rest goes round again.
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace quorvel
