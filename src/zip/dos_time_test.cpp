/*
 * Checks both directions of the MS-DOS conversion against known moments. One table sends UTC
 * seconds through dosDateTime, including moments outside the range the fields can hold. The other
 * packs raw fields, some of them impossible dates or times, and reads them with dosTimestamp.
 */
#include "zip/dos_time.h"

#include <gtest/gtest.h>

namespace quorvel::zip {
namespace {

// 2024-03-05 14:30:07 UTC
constexpr int64_t kMarch5 = 1709649007;
// 2024-01-01 10:00:00 UTC, as MS-DOS date 0x5821 and time 0x5000.
constexpr int64_t kDosNoon = 1704103200;

TEST(DosDateTime, UsesUtcAndDropsTheOddSecond) {
  struct Case {
    int64_t sec;
    uint16_t time, date;
  } cases[] = {
      {kMarch5, 0x73c3, 0x5865},                   // 14:30:07 stores 14:30:06
      {kMarch5 - 7 * 60 - 1, 0x72e3, 0x5865},      // 14:23:06
      {1709652600, 0x7bc0, 0x5865},                // 2024-03-06 00:30 at UTC+9
      {315532800, 0x0000, 0x0021},                 // 1980-01-01 00:00:00
      {315532799, 0x0000, 0x0021},                 // before 1980: clamped
      {-1, 0x0000, 0x0021},                        // before 1970 too
      {4354819199, 0xbf7d, 0xff9f},                // 2107-12-31 23:59:59
      {4354819200 + 86400 * 365, 0xbf7d, 0xff9f},  // after 2107: clamped
  };
  for (const Case& c : cases) {
    // The largest nanosecond part must not round a second up. For 14:30:07 the time is 14 * 2048 +
    // 30 * 32 + 7 / 2 = 0x73c3.
    const DosDateTime d = dosDateTime({c.sec, 999'999'999});
    EXPECT_EQ(d.time, c.time) << c.sec;
    EXPECT_EQ(d.date, c.date) << c.sec;
  }
}

TEST(DosTimestamp, MsDosFieldsCarryLikeTheCalendar) {
  // Nothing is masked, so month 13 or day 0 is packed as given; a value wider than its field would
  // spill into the next.
  auto date = [](int year, int month, int day) {
    return uint16_t((year - 1980) << 9 | month << 5 | day);
  };
  // The last argument counts two-second steps: 31 stands for 62 seconds.
  auto time = [](int hour, int minute, int twoSeconds) {
    return uint16_t(hour << 11 | minute << 5 | twoSeconds);
  };
  // clang-format off
  struct Case {
    uint16_t date, time;
    // The all-zero row goes back twice: month 0 is December 1979, and day 0 is the day before its
    // 1st.
    int64_t expected;
  } cases[] = {
      {0, 0, 312768000},                                  // 1979-11-30 00:00:00
      {date(2024, 1, 1), time(10, 0, 0), kDosNoon},
      {date(2023, 13, 1), 0, 1704067200},                 // 2024-01-01
      {date(2023, 2, 31), 0, 1677801600},                 // 2023-03-03
      {date(2024, 2, 29), 0, 1709164800},                 // leap day
      {date(2024, 3, 0), 0, 1709164800},                  // day 0: 2024-02-29
      {date(2024, 1, 1), time(24, 63, 31), 1704067200 + 86400 + 3600 + 3 * 60 + 62},
      {date(2107, 15, 31), time(31, 63, 31), 4362710642},  // 2108-03-31 plus 31:63:62
  };
  // clang-format on
  for (const Case& c : cases) {
    EXPECT_EQ(dosTimestamp(c.date, c.time), (Timestamp{c.expected, 0}))
        << std::hex << c.date << " " << c.time;
  }
}

}  // namespace
}  // namespace quorvel::zip
