#pragma once

// The MS-DOS date and time fields of ZIP headers. They hold no time zone;
// this program reads and writes them as UTC clock readings.

#include <cstdint>

#include "base/file_mode.h"

namespace quorvel::zip {

// Days from 1970-01-01 to the given proleptic Gregorian date (negative
// before). Month 1-12; a day outside its month carries into the next or
// previous one.
int64_t daysFromCivil(int64_t year, int64_t month, int64_t day);

// The MS-DOS date and time read as a UTC clock reading, out-of-range fields
// carrying into the next unit.
Timestamp dosTimestamp(uint16_t date, uint16_t time);

}  // namespace quorvel::zip
