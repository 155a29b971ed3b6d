#include "zip/dos_time.h"

#include <gtest/gtest.h>

#include "support/time_zone.h"

namespace quorvel::zip {
namespace {

using testing::ScopedTimeZone;

// 2024-03-05 14:30:07 UTC
constexpr int64_t kMarch5 = 1709649007;
// 2024-01-01 10:00:00 UTC, as MS-DOS date 0x5821 and time 0x5000.
constexpr int64_t kDosNoon = 1704103200;

int64_t utc(int64_t) { return 0; }
int64_t plus9(int64_t) { return 9 * 3600; }

uint16_t dosDate(int year, int month, int day) {
  return uint16_t((year - 1980) << 9 | month << 5 | day);
}
uint16_t dosTime(int hour, int minute, int second) {
  return uint16_t(hour << 11 | minute << 5 | second / 2);
}

TEST(DosDateTime, DropsTheOddSecondAndClampsTheYears) {
  struct Case {
    int64_t sec;
    uint16_t time, date;
  } cases[] = {
      {kMarch5, 0x73c3, 0x5865},                   // 14:30:07 stores 14:30:06
      {kMarch5 - 7 * 60 - 1, 0x72e3, 0x5865},      // 14:23:06
      {315532800, 0x0000, 0x0021},                 // 1980-01-01 00:00:00
      {315532799, 0x0000, 0x0021},                 // before 1980: clamped
      {-1, 0x0000, 0x0021},                        // before 1970 too
      {4354819199, 0xbf7d, 0xff9f},                // 2107-12-31 23:59:59
      {4354819200 + 86400 * 365, 0xbf7d, 0xff9f},  // after 2107: clamped
  };
  for (const Case& c : cases) {
    const DosDateTime d = dosDateTime({c.sec, 999'999'999}, utc);
    EXPECT_EQ(d.time, c.time) << c.sec;
    EXPECT_EQ(d.date, c.date) << c.sec;
  }
}

TEST(DosDateTime, WritesTheClockOfTheZone) {
  // 2024-03-05 15:30 UTC is 00:30 on 2024-03-06 at UTC+9.
  const DosDateTime d = dosDateTime({1709652600, 0}, plus9);
  EXPECT_EQ(d.date, 0x5866);
  EXPECT_EQ(d.time, 0x03c0);
  // The ends of the field hold on the local clock: 1979-12-31 23:00 UTC is
  // 1980-01-01 08:00 there, and 2107-12-31 20:00 UTC is past the end.
  const DosDateTime first = dosDateTime({315529200, 0}, plus9);
  EXPECT_EQ(first.date, 0x0021);
  EXPECT_EQ(first.time, 0x4000);
  const DosDateTime last = dosDateTime({4354819200 - 4 * 3600, 0}, plus9);
  EXPECT_EQ(last.date, 0xff9f);
  EXPECT_EQ(last.time, 0xbf7d);
}

TEST(DosTimestamp, MsDosFieldsCarryLikeTheCalendar) {
  // clang-format off
  struct Case {
    uint16_t date, time;
    int64_t expected;
  } cases[] = {
      {0, 0, 312768000},                                  // 1979-11-30 00:00:00
      {dosDate(2024, 1, 1), dosTime(10, 0, 0), kDosNoon},
      {dosDate(2023, 13, 1), 0, 1704067200},                 // 2024-01-01
      {dosDate(2023, 2, 31), 0, 1677801600},                 // 2023-03-03
      {dosDate(2024, 2, 29), 0, 1709164800},                 // leap day
      {dosDate(2024, 3, 0), 0, 1709164800},                  // day 0: 2024-02-29
      {dosDate(2024, 1, 1), dosTime(24, 63, 62), 1704067200 + 86400 + 3600 + 3 * 60 + 62},
      {dosDate(2107, 15, 31), dosTime(31, 63, 62), 4362710642},  // 2108-03-31 plus 31:63:62
  };
  // clang-format on
  for (const Case& c : cases) {
    EXPECT_EQ(dosTimestamp(c.date, c.time, utc), (Timestamp{c.expected, 0}))
        << std::hex << c.date << " " << c.time;
    EXPECT_EQ(dosTimestamp(c.date, c.time, plus9), (Timestamp{c.expected - 9 * 3600, 0}))
        << std::hex << c.date << " " << c.time;
  }
}

// The zones whose rules test the edges: half-hour and 45-minute offsets, a
// half-hour daylight-saving shift, a zone 14 hours ahead that once skipped a
// whole day. Each case: a UTC moment and the clock it shows there.
struct ZoneCase {
  const char* zone;
  int64_t utc;
  int year, month, day, hour, minute, second;
};
// clang-format off
const ZoneCase kZoneCases[] = {
    {"UTC",                 1704103200, 2024,  1,  1, 10,  0,  0},
    {"Asia/Seoul",          1704070800, 2024,  1,  1, 10,  0,  0},
    {"Asia/Seoul",          1709652600, 2024,  3,  6,  0, 30,  0},
    {"America/New_York",    1710050400, 2024,  3, 10,  1,  0,  0},  // EST, before the change
    {"America/New_York",    1710054000, 2024,  3, 10,  3,  0,  0},  // EDT, one hour later
    {"America/New_York",    1730611800, 2024, 11,  3,  1, 30,  0},  // EDT: the first 01:30
    {"America/New_York",    1730615400, 2024, 11,  3,  1, 30,  0},  // EST: the second
    {"America/New_York",    1719842400, 2024,  7,  1, 10,  0,  0},  // summer
    {"Australia/Lord_Howe", 1704063600, 2024,  1,  1, 10,  0,  0},  // +11
    {"Australia/Lord_Howe", 1719790200, 2024,  7,  1, 10,  0,  0},  // +10:30
    {"America/St_Johns",    1704115800, 2024,  1,  1, 10,  0,  0},  // -3:30
    {"America/St_Johns",    1719837000, 2024,  7,  1, 10,  0,  0},  // -2:30
    {"Pacific/Kiritimati",  1704052800, 2024,  1,  1, 10,  0,  0},  // +14
    {"Pacific/Kiritimati",  788817600,  1994, 12, 30, 10,  0,  0},  // -10 until that day
    {"Asia/Kathmandu",      1704082500, 2024,  1,  1, 10,  0,  0},  // +5:45
};
// clang-format on

TEST(DosDateTime, WritesTheMachinesClockInEachZone) {
  for (const ZoneCase& c : kZoneCases) {
    ScopedTimeZone zone(c.zone);
    const DosDateTime d = dosDateTime({c.utc + 1, 0});  // an odd second
    EXPECT_EQ(d.date, dosDate(c.year, c.month, c.day)) << c.zone << " " << c.utc;
    EXPECT_EQ(d.time, dosTime(c.hour, c.minute, c.second)) << c.zone << " " << c.utc;
  }
}

TEST(DosTimestamp, ReadsTheMachinesClockInEachZone) {
  for (const ZoneCase& c : kZoneCases) {
    // The first 01:30 of a repeated hour reads as the second (below).
    if (c.utc == 1730611800) continue;
    ScopedTimeZone zone(c.zone);
    EXPECT_EQ(dosTimestamp(dosDate(c.year, c.month, c.day), dosTime(c.hour, c.minute, c.second)),
              (Timestamp{c.utc, 0}))
        << c.zone << " " << c.utc;
  }
}

TEST(DosTimestamp, SkippedAndRepeatedClockReadings) {
  struct Case {
    const char* zone;
    int year, month, day, hour, minute;
    int64_t expected;
  } cases[] = {
      // New York, 2024-03-10: 02:00 EST becomes 03:00 EDT. 02:30 is read in
      // EST: 07:30 UTC, which the clocks show as 03:30.
      {"America/New_York", 2024, 3, 10, 2, 30, 1710055800},
      {"America/New_York", 2024, 3, 10, 2, 0, 1710054000},
      // 2024-11-03: 02:00 EDT becomes 01:00 EST; 01:30 is the second one,
      // in EST (06:30 UTC), and so is 01:00.
      {"America/New_York", 2024, 11, 3, 1, 30, 1730615400},
      {"America/New_York", 2024, 11, 3, 1, 0, 1730613600},
      // Lord Howe moves by half an hour: 2024-10-06 02:00 +10:30 becomes
      // 02:30 +11, so 02:10 reads as 02:40; 2024-04-07 02:00 +11 becomes
      // 01:30 +10:30, so 01:40 is the second one.
      {"Australia/Lord_Howe", 2024, 10, 6, 2, 10, 1728142800},
      {"Australia/Lord_Howe", 2024, 4, 7, 1, 40, 1712416200},
      // Kiritimati went from -10 to +14 and had no 1994-12-31: noon of that
      // day is read at -10, and shows 1995-01-01 12:00.
      {"Pacific/Kiritimati", 1994, 12, 31, 12, 0, 788911200},
  };
  for (const Case& c : cases) {
    ScopedTimeZone zone(c.zone);
    EXPECT_EQ(dosTimestamp(dosDate(c.year, c.month, c.day), dosTime(c.hour, c.minute, 0)),
              (Timestamp{c.expected, 0}))
        << c.zone << " " << c.hour << ":" << c.minute;
  }
}

}  // namespace
}  // namespace quorvel::zip
