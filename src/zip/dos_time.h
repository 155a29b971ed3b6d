#pragma once

// The MS-DOS date and time fields of ZIP headers. They hold no time zone:
// a clock reading in the local time zone, as Windows and every other ZIP
// tool write and read them.

#include <cstdint>

#include "base/file_mode.h"
#include "platform/time_zone.h"

namespace quorvel::zip {

struct DosDateTime {
  uint16_t time = 0;
  uint16_t date = 0;
};

// A time zone: the seconds east of UTC that its clocks show at a UTC moment
// (seconds since 1970). The machine's, or a fixed one in tests.
using UtcOffset = int64_t (*)(int64_t utcSeconds);

// MS-DOS time and date of a moment on the clocks of `zone`, seconds rounded
// down to even. The field only holds 1980 to 2107; earlier and later
// readings are clamped to those ends (the extended timestamp keeps the true
// time).
DosDateTime dosDateTime(Timestamp utc, UtcOffset zone = localOffset);

// Days from 1970-01-01 to the given proleptic Gregorian date (negative
// before). Month 1-12; a day outside its month carries into the next or
// previous one.
int64_t daysFromCivil(int64_t year, int64_t month, int64_t day);

// The moment at which the clocks of `zone` show `clock` (seconds since
// 1970-01-01 00:00:00 on that clock). A reading that a change of offset
// skips (the hour clocks jump over) is taken with the offset before the
// change, so it lands as far past the change as it was past the skipped
// hour's start; a reading that a change repeats (the hour clocks go back
// over) is its second occurrence. Both are the later of the two moments the
// offsets on either side give, as glibc's mktime reads them.
int64_t momentOfClock(int64_t clock, UtcOffset zone);

// The MS-DOS date and time read as a clock reading of `zone`, out-of-range
// fields carrying into the next unit.
Timestamp dosTimestamp(uint16_t date, uint16_t time, UtcOffset zone = localOffset);

}  // namespace quorvel::zip
