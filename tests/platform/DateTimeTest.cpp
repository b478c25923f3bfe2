/*
 * Tests date-time values held as a day count from 30 December 1899 with the time of day as the
 * fraction: which dates and times encode, how decoding rounds to the millisecond and treats
 * negative and non-finite values, the Sunday-first day of week, and the zone bias read under each
 * zone setting.
 */
#include "platform/DateTime.h"
#include "platform/Exception.h"

#include "platform/ZoneSetting.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <ctime>
#include <limits>

namespace quillet {
namespace {

TEST(DateTime, EncodeDateTable) {
  struct Case {
    int year, month, day;
    bool valid;
    double value;
  };
  // 2000 is a leap year and 1900 is not; years outside 1 to 9999, month 0 or 13, and day 0 or 31
  // April are rejected.
  const Case cases[] = {
      {1899, 12, 30, true, 0},       {2007, 1, 2, true, 39084},  {1, 1, 1, true, -693593},
      {9999, 12, 31, true, 2958465}, {2000, 2, 29, true, 36585}, {1900, 2, 29, false, 0},
      {2007, 2, 29, false, 0},       {2007, 13, 1, false, 0},    {2007, 0, 1, false, 0},
      {2007, 4, 31, false, 0},       {2007, 1, 0, false, 0},     {0, 1, 1, false, 0},
      {10000, 1, 1, false, 0},
  };
  for (const Case& c : cases) {
    TDateTime value = -1;
    EXPECT_EQ(TryEncodeDate(c.year, c.month, c.day, value), c.valid) << c.year << "-" << c.month;
    if (c.valid) {
      EXPECT_EQ(value, c.value);
      int y = 0, m = 0, d = 0;
      DecodeDate(value, y, m, d);
      // Packing year, month and day into one number compares all three in a single check.
      EXPECT_EQ(y * 10000 + m * 100 + d, c.year * 10000 + c.month * 100 + c.day);
    } else {
      EXPECT_THROW(EncodeDate(c.year, c.month, c.day), EConvertError);
    }
  }
}

TEST(DateTime, EncodeTimeLimits) {
  EXPECT_DOUBLE_EQ(EncodeTime(12, 0, 0, 0), 0.5);
  // One millisecond short of a whole day, the largest time that encodes.
  EXPECT_DOUBLE_EQ(EncodeTime(23, 59, 59, 999), (MSecsPerDay - 1) / MSecsPerDay);
  TDateTime value = 0;
  for (const auto& t : {std::array{24, 0, 0, 0}, std::array{0, 60, 0, 0}, std::array{0, 0, 60, 0},
                        std::array{0, 0, 0, 1000}, std::array{-1, 0, 0, 0}}) {
    // Each triple puts one field one step past its range, or below zero.
    EXPECT_FALSE(TryEncodeTime(t[0], t[1], t[2], t[3], value)) << t[0] << t[1] << t[2] << t[3];
  }
}

TEST(DateTime, DecodeRoundsToTheMillisecond) {
  int y, mo, d, h, mi, s, ms;
  DecodeDateTime(EncodeDate(2007, 1, 2) + EncodeTime(13, 5, 9, 250), y, mo, d, h, mi, s, ms);
  EXPECT_EQ((std::array{y, mo, d, h, mi, s, ms}), (std::array{2007, 1, 2, 13, 5, 9, 250}));

  // Just short of midnight rounds into the next day rather than giving hour 24.
  DecodeDateTime(EncodeDate(2007, 12, 31) + 0.6 / MSecsPerDay + (MSecsPerDay - 1) / MSecsPerDay, y,
                 mo, d, h, mi, s, ms);
  // 0.6 ms past the day's last millisecond rounds up across midnight and into the next year.
  EXPECT_EQ((std::array{y, mo, d, h, mi, s, ms}), (std::array{2008, 1, 1, 0, 0, 0, 0}));

  // Before day 0 the date is the integral part and the time the fraction's magnitude.
  DecodeDateTime(-1.25, y, mo, d, h, mi, s, ms);
  // Integral part -1 is 29 December 1899; the fraction 0.25 gives 6:00 even though the value is
  // negative.
  EXPECT_EQ((std::array{y, mo, d, h, mi, s, ms}), (std::array{1899, 12, 29, 6, 0, 0, 0}));

  for (double bad : {std::numeric_limits<double>::quiet_NaN(),
                     std::numeric_limits<double>::infinity(), 1e300, -1e300}) {
    DecodeDateTime(bad, y, mo, d, h, mi, s, ms);
    // NaN, infinities and values far outside the calendar decode to all zeros, and DayOfWeek
    // answers 0 for them.
    EXPECT_EQ((std::array{y, mo, d, h, mi, s, ms}), (std::array{0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(DayOfWeek(bad), 0);
  }
}

TEST(DateTime, DayOfWeekSundayFirst) {
  EXPECT_EQ(DayOfWeek(0), 7);                            // Saturday 30 December 1899
  EXPECT_EQ(DayOfWeek(EncodeDate(2007, 1, 2) + 0.9), 3); // Tuesday
  EXPECT_EQ(DayOfWeek(EncodeDate(2007, 1, 7)), 1);       // Sunday
  EXPECT_EQ(DayOfWeek(EncodeDate(1, 1, 1)), 2);          // Monday
  // -1.5 takes its date from the integral part -1, the day before day 0, not from rounding down to
  // -2.
  EXPECT_EQ(DayOfWeek(-1.5), 6);                         // Friday 29 December 1899
}

TEST(DateTime, ZoneBiasFollowsTheZoneInForceNow) {
  int bias = 0;
  {
    ZoneSetting zone(ZoneUtcPlus1);
    ASSERT_TRUE(TryCurrentZoneBias(bias));
    // The bias is minutes added to local time to reach UTC, so a zone one hour ahead gives -60.
    EXPECT_EQ(bias, -60);
    // Now() is local time: UTC plus one hour.
    const double utcNow = static_cast<double>(std::time(nullptr)) / SecsPerDay + 25569;
    EXPECT_NEAR(Now(), utcNow + 1 / HoursPerDay, 5 / SecsPerDay);
  }
  {
    ZoneSetting zone("UTC+5:30");
    ASSERT_TRUE(TryCurrentZoneBias(bias));
    // In a POSIX zone string the offset after the name counts westward, so this zone lies behind
    // UTC and its bias is positive.
    EXPECT_EQ(bias, 330);
  }
  {
    ZoneSetting zone(ZoneSummerAllYear);
    ASSERT_TRUE(TryCurrentZoneBias(bias));
    EXPECT_EQ(bias, -120);
  }
}

} // namespace
} // namespace quillet
