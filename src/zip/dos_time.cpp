#include "zip/dos_time.h"

#include <algorithm>
#include <chrono>

namespace quorvel::zip {

DosDateTime dosDateTime(Timestamp utc, UtcOffset zone) {
  using namespace std::chrono;
  // Timestamp seconds are already rounded toward the earlier second.
  const sys_seconds first = sys_days(year(1980) / January / 1);
  const sys_seconds last =
      sys_days(year(2107) / December / 31) + hours(23) + minutes(59) + seconds(58);
  // The clock reading, held in a UTC time point only to split it.
  sys_seconds t{seconds(utc.sec + zone(utc.sec))};
  t = std::clamp(t, first, last);
  const sys_days day = floor<days>(t);
  const year_month_day ymd(day);
  const hh_mm_ss hms(t - day);
  DosDateTime out;
  out.time = static_cast<uint16_t>(hms.seconds().count() / 2 + hms.minutes().count() * 32 +
                                   hms.hours().count() * 2048);
  out.date = static_cast<uint16_t>(static_cast<unsigned>(ymd.day()) +
                                   static_cast<unsigned>(ymd.month()) * 32 +
                                   (static_cast<int>(ymd.year()) - 1980) * 512);
  return out;
}

int64_t daysFromCivil(int64_t year, int64_t month, int64_t day) {
  // Counted in 400-year eras starting on March 1st, so the leap day is the
  // last day of its year.
  year -= month <= 2;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t yearOfEra = year - era * 400;
  const int64_t dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5;
  const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468 + (day - 1);
}

int64_t momentOfClock(int64_t clock, UtcOffset zone) {
  // Offsets stay well within 36 hours of UTC, so the moments that show this
  // reading lie between these two, and so does the change, if any, that
  // decides between their offsets.
  constexpr int64_t kWindow = 36 * 3600;
  const int64_t before = zone(clock - kWindow);
  const int64_t after = zone(clock + kWindow);
  if (before == after && zone(clock - before) == before) return clock - before;
  // An offset fits when the moment it gives shows that offset. The offsets
  // found at the moments the outer two give cover a second change nearby.
  const int64_t candidates[] = {before, after, zone(clock - before), zone(clock - after)};
  bool found = false;
  int64_t smallest = 0;  // the smallest offset gives the latest moment
  for (const int64_t offset : candidates) {
    if (zone(clock - offset) != offset) continue;
    smallest = found ? std::min(smallest, offset) : offset;
    found = true;
  }
  // No offset fits: the reading lies in a skipped stretch.
  if (!found) smallest = std::min(before, after);
  return clock - smallest;
}

Timestamp dosTimestamp(uint16_t date, uint16_t time, UtcOffset zone) {
  int64_t year = 1980 + (date >> 9);
  int64_t month = (date >> 5) & 15;  // 0 to 15: carries either way
  int64_t day = date & 31;
  year += (month - 1 + 12) / 12 - 1;  // month 0 is December of the year before
  month = (month - 1 + 12) % 12 + 1;
  int64_t seconds =
      int64_t{time >> 11} * 3600 + int64_t{(time >> 5) & 63} * 60 + int64_t{2 * (time & 31)};
  return {momentOfClock(daysFromCivil(year, month, day) * 86400 + seconds, zone), 0};
}

}  // namespace quorvel::zip
