#include "zip/dos_time.h"

#include <algorithm>
#include <chrono>

namespace quorvel::zip {

DosDateTime dosDateTime(Timestamp utc) {
  using namespace std::chrono;
  // Timestamp seconds are already rounded toward the earlier second.
  const sys_seconds first = sys_days(year(1980) / January / 1);
  const sys_seconds last =
      sys_days(year(2107) / December / 31) + hours(23) + minutes(59) + seconds(58);
  sys_seconds t{seconds(utc.sec)};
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

Timestamp dosTimestamp(uint16_t date, uint16_t time) {
  int64_t year = 1980 + (date >> 9);
  int64_t month = (date >> 5) & 15;  // 0 to 15: carries either way
  int64_t day = date & 31;
  year += (month - 1 + 12) / 12 - 1;  // month 0 is December of the year before
  month = (month - 1 + 12) % 12 + 1;
  int64_t seconds =
      int64_t{time >> 11} * 3600 + int64_t{(time >> 5) & 63} * 60 + int64_t{2 * (time & 31)};
  return {daysFromCivil(year, month, day) * 86400 + seconds, 0};
}

}  // namespace quorvel::zip
