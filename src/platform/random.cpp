#include "platform/random.h"

#include <cerrno>
#include <cstdlib>

#if defined(__linux__)
#include <sys/random.h>
#endif

namespace quorvel {

Error systemRandom(std::span<uint8_t> out) {
#if defined(__APPLE__)
  arc4random_buf(out.data(), out.size());
  return {};
#else
  size_t done = 0;
  while (done < out.size()) {
    // At most 256 bytes are never cut short by a signal once the pool is
    // ready; larger requests may be, and are taken up again.
    const ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::reason(errno).wrap("getrandom");
    }
    done += static_cast<size_t>(n);
  }
  return {};
#endif
}

}  // namespace quorvel
