#pragma once

// The MS-DOS date and time fields of ZIP headers. They hold no time zone;
// this program reads and writes them as UTC clock readings.

#include <cstdint>

#include "base/file_mode.h"

namespace quorvel::zip {

struct DosDateTime {
  uint16_t time = 0;
  uint16_t date = 0;
};

// MS-DOS time and date of a UTC moment, seconds rounded down to even. The
// field only holds 1980 to 2107; earlier and later moments are clamped to
// those ends (the extended timestamp keeps the true time).
DosDateTime dosDateTime(Timestamp utc);

// Days from 1970-01-01 to the given proleptic Gregorian date (negative
// before). Month 1-12; a day outside its month carries into the next or
// previous one.
int64_t daysFromCivil(int64_t year, int64_t month, int64_t day);

// The MS-DOS date and time read as a UTC clock reading, out-of-range fields
// carrying into the next unit.
Timestamp dosTimestamp(uint16_t date, uint16_t time);

}  // namespace quorvel::zip
