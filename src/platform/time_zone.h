#pragma once

// The machine's time zone, as the C library's zone rules give it: the zone
// TZ names when it is set, otherwise the system's (on macOS the user's, as
// chosen in System Settings). Any thread.

#include <cstdint>

namespace quorvel {

// Seconds east of UTC that local clocks show at the moment `utcSeconds`
// (seconds since 1970-01-01 00:00:00 UTC), daylight-saving time included;
// 0 for a moment the library cannot place.
int64_t localOffset(int64_t utcSeconds);

}  // namespace quorvel
