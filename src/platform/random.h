#pragma once

// Bytes from the system's cryptographic random source, for what must never
// repeat or be guessed: the salts and encryption headers of archives. Never a
// seeded generator.
//
// Threads: any thread may call it.

#include <cstdint>
#include <span>

#include "base/error.h"

namespace quorvel {

// Fills `out` with random bytes: arc4random_buf on macOS (it cannot fail),
// getrandom on Linux, waiting until the kernel's pool is ready. Fails only
// where the system offers no such source ("getrandom: function not
// implemented") or it reports another failure.
Error systemRandom(std::span<uint8_t> out);

}  // namespace quorvel
