#pragma once

// Raw descriptors handed to the program by its parent, such as the status
// channel's.

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace quorvel {

// The descriptor an environment value names: decimal digits only, 3 or more
// (0 to 2 are the standard streams) and small enough to be one; else nothing.
std::optional<int> descriptorNumber(std::string_view text);

// Reads `fd` to its end, at most `limit` bytes and one more (so the caller
// can tell a text that is too long), retrying after interruptions, then
// closes it. A descriptor that is not open, or a read that fails, gives the
// reason alone (Error::reason).
Result<std::string> readDescriptor(int fd, size_t limit);

// Whether `fd` is open and its access mode allows writing (fcntl F_GETFL).
bool writableDescriptor(int fd);

// Makes a write to `fd` from the calling thread fail with EPIPE, instead of
// raising SIGPIPE, once the reader has gone; every other write keeps today's
// behaviour. Linux raises SIGPIPE in the writing thread, so the calling thread
// blocks it; macOS raises it for the process, so the descriptor is marked
// (F_SETNOSIGPIPE, which stays on the open file the parent shares with us and
// only changes what its own writes into this end would meet).
void suppressBrokenPipe(int fd);

// Writes all of `bytes`, waiting as long as the reader takes, also on a
// descriptor marked non-blocking (its flags are left as they are), and
// retrying after interruptions. False when the write failed (EPIPE: the
// reader left).
bool writeDescriptor(int fd, std::string_view bytes);

}  // namespace quorvel
