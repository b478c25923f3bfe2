/*
 * Tests formatting and parsing of internet dates in fixed zones set by ZoneSetting, so results
 * never depend on the machine. Formatting writes local time with the offset in force now. Parsing
 * accepts RFC 822, RFC 850 and asctime layouts, converts to local time using the text's zone, and
 * returns 0 for text it rejects. Scanning reads only the date and time and leaves the zone text
 * behind. The zone offset helpers and the day and month name lookups are checked separately, and a
 * random sweep checks that no input raises.
 */
#include "protocol/IdDateTime.h"

#include "platform/ZoneSetting.h"

#include <gtest/gtest.h>

#include <random>

namespace quillet {
namespace {

// Builds a local time as a day count plus a fraction of a day, with milliseconds always 0.
TDateTime At(int AYear, int AMonth, int ADay, int AHour, int AMin, int ASec) {
  return EncodeDate(AYear, AMonth, ADay) + EncodeTime(AHour, AMin, ASec, 0);
}

// A millisecond is about 1.2e-8 days; parsed values must be far closer than that.
constexpr double Tolerance = 1e-9;

class IdDateTimeTest : public ::testing::Test {
protected:
  // Every test of this fixture runs in UTC+01:00, and the previous zone comes back when the
  // fixture is destroyed.
  ZoneSetting FZone{ZoneUtcPlus1};
};

TEST_F(IdDateTimeTest, FormatWritesLocalTimeWithTheOffsetInForce) {
  struct Case {
    TDateTime value;
    const char* text;
  };
  const Case cases[] = {
      {At(2007, 1, 2, 13, 5, 9), "Tue, 2 Jan 2007 13:05:09 +0100"},
      {At(2007, 1, 2, 7, 5, 9), "Tue, 2 Jan 2007 07:05:09 +0100"},
      // A summer date formatted in winter time keeps the offset of now.
      {At(2007, 7, 15, 0, 0, 0), "Sun, 15 Jul 2007 00:00:00 +0100"},
      // Milliseconds are dropped, not rounded into the seconds.
      {At(2007, 1, 2, 13, 5, 9) + 0.9 / SecsPerDay, "Tue, 2 Jan 2007 13:05:09 +0100"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatInternetDate(c.value), c.text);
  }
  // 1e300 days lies beyond any date the conversion can represent, so formatting raises.
  EXPECT_THROW(FormatInternetDate(1e300), EConvertError);
}

TEST(IdDateTime, FormatInOtherZones) {
  struct Case {
    const char* zone;
    TDateTime value;
    const char* text;
  };
  const Case cases[] = {
      {"UTC+5", At(2007, 1, 2, 7, 5, 9), "Tue, 2 Jan 2007 07:05:09 -0500"},
      {"UTC0", At(2007, 1, 2, 12, 5, 9), "Tue, 2 Jan 2007 12:05:09 +0000"},
      {ZoneSummerAllYear, At(2007, 1, 2, 14, 5, 9), "Tue, 2 Jan 2007 14:05:09 +0200"},
  };
  for (const Case& c : cases) {
    // Each case sets its own zone for one iteration, and the guard's destructor restores the
    // previous TZ before the next.
    ZoneSetting zone(c.zone);
    EXPECT_EQ(FormatInternetDate(c.value), c.text) << c.zone;
  }
}

TEST_F(IdDateTimeTest, ParseTable) {
  // 12:05:09 GMT in UTC+01:00 is 13:05:09 local. 07:05:09 -0500 is also 12:05:09 GMT, so it gives
  // the same value.
  const TDateTime expected = At(2007, 1, 2, 13, 5, 9);
  struct Case {
    const char* text;
    TDateTime value;
  };
  // A two-digit year of 79 lands in 2079 and 80 in 1980. An unreadable day counts as 1, missing
  // seconds as 0, and a date without a time as midnight GMT, which is 01:00 local. Zone names such
  // as EST and the +01:00 form count as offset 0, like GMT. Rejected text parses to 0: hour 24,
  // minute 60, a negative hour, 30 February, an unknown month, a leading full month name, or blank
  // input.
  const Case cases[] = {
      {"Tue, 02 Jan 2007 12:05:09 GMT", expected},
      {"Tuesday, 02-Jan-07 12:05:09 GMT", expected},
      {"Tue, 02-Jan-2007 12:05:09 GMT", expected},
      {"Tue Jan  2 12:05:09 2007", expected},
      {"Tue, 2 Jan 2007 13:05:09 +0100", expected},
      {"Tue, 2 Jan 2007 07:05:09 -0500 (EST)", expected},
      {"02 Jan 2007 12:05:09 GMT", expected},
      {"Jan 02 2007 12:05:09", expected},
      {"  Tue, 02 Jan 2007 12:05:09 GMT  ", expected},
      {"Tue, 02 Jan 2007 12:05:09 +01:00", expected},
      {"Tue, 02 Jan 2007 12:05:09 EST", expected},
      {"Tue, 02 Jan 79 12:05:09 GMT", At(2079, 1, 2, 13, 5, 9)},
      {"Tue, 02 Jan 80 12:05:09 GMT", At(1980, 1, 2, 13, 5, 9)},
      {"Tue, 02 Jan 99 12:05:09 GMT", At(1999, 1, 2, 13, 5, 9)},
      {"Tue, xx Jan 2007 12:05:09 GMT", At(2007, 1, 1, 13, 5, 9)},
      {"Tue, 02 Jan 2007 12:05 GMT", At(2007, 1, 2, 13, 5, 0)},
      {"Tue, 02 Jan 2007", At(2007, 1, 2, 1, 0, 0)},
      // Year 1900 is taken for the asctime form: the time is not read.
      {"Mon, 01 Jan 1900 10:00:00 GMT", At(1900, 1, 1, 1, 0, 0)},
      {"2 January 2007", 0},
      {"", 0},
      {"   ", 0},
      {"Tue, 02 Jan 2007 24:00:00 GMT", 0},
      {"Tue, 02 Jan 2007 12:60:00 GMT", 0},
      {"Tue, 02 Jan 2007 -1:00:00 GMT", 0},
      {"Tue, 30 Feb 2007 12:05:09 GMT", 0},
      {"Tue, 02 Foo 2007 12:05:09 GMT", 0},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(ParseInternetDate(c.text), c.value, Tolerance) << c.text;
  }
}

TEST(IdDateTime, ParseUnderDaylightSaving) {
  ZoneSetting zone(ZoneSummerAllYear);
  // With summer time in force the local offset is two hours, so 12:05:09 GMT parses to 14:05:09
  // local, and the bias carries the opposite sign.
  EXPECT_NEAR(ParseInternetDate("Tue, 02 Jan 2007 12:05:09 GMT"), At(2007, 1, 2, 14, 5, 9),
              Tolerance);
  EXPECT_NEAR(LocalUtcOffset(), 2 / HoursPerDay, Tolerance);
  EXPECT_NEAR(ZoneBiasDays(), -2 / HoursPerDay, Tolerance);
}

TEST_F(IdDateTimeTest, ScanLeavesTheZoneAndAppliesNone) {
  std::string text = "Tue, 2 Jan 2007 13:05:09 -0500 (EST)";
  // No zone is applied, so 13:05:09 stays 13:05:09, and the string is cut down to the unread zone
  // part.
  EXPECT_NEAR(ScanInternetDate(text), At(2007, 1, 2, 13, 5, 9), Tolerance);
  EXPECT_EQ(text, "-0500 (EST)");

  text = "Thu, 01-Jan-1970 00:00:01 GMT";
  EXPECT_NEAR(ScanInternetDate(text), At(1970, 1, 1, 0, 0, 1), Tolerance);
  EXPECT_EQ(text, "GMT");
}

TEST_F(IdDateTimeTest, ZoneOffsetAndBias) {
  EXPECT_NEAR(LocalUtcOffset(), 1 / HoursPerDay, Tolerance);
  EXPECT_NEAR(ZoneBiasDays(), -1 / HoursPerDay, Tolerance);

  struct FormatCase {
    TDateTime offset;
    bool zeroAsGmt;
    const char* text;
  };
  // Offsets are fractions of a day. The sign is written first and hours and minutes come from the
  // absolute value, so 5.5 hours gives +0530. GMT stands in only for an exact zero, and only when
  // asked.
  const FormatCase formats[] = {
      {1 / HoursPerDay, false, "+0100"},
      {-5 / HoursPerDay, false, "-0500"},
      {5.5 / HoursPerDay, false, "+0530"},
      {0, false, "+0000"},
      {0, true, "GMT"},
      {1 / HoursPerDay, true, "+0100"},
      // Hours beyond two digits are written whole.
      {150 / HoursPerDay, false, "+15000"},
  };
  for (const FormatCase& c : formats) {
    EXPECT_EQ(FormatZoneOffset(c.offset, c.zeroAsGmt), c.text);
  }

  struct ParseCase {
    const char* text;
    TDateTime offset;
  };
  // After leading spaces, a sign followed by four digits is read as hours and minutes. +2400,
  // +0060, short or broken digits and the colon form all yield 0.
  const ParseCase parses[] = {
      {"+0100", 1 / HoursPerDay},
      {"-0530", -5.5 / HoursPerDay},
      {"  +0200 (CEST)", 2 / HoursPerDay},
      {"+01:00", 0},
      {"GMT", 0},
      {"", 0},
      {"+2400", 0},
      {"+0060", 0},
      {"+01", 0},
      {"+-100", 0},
      {"+0", 0},
      {"+1 30", 0},
  };
  for (const ParseCase& c : parses) {
    EXPECT_NEAR(ParseZoneOffset(c.text), c.offset, Tolerance) << c.text;
  }
}

TEST(IdDateTime, NameNumbers) {
  struct Case {
    const char* text;
    int day, month;
  };
  // Only exact three-letter abbreviations match, in any case. Days count from Sunday as 1, months
  // from January as 1, and 0 means no match.
  const Case cases[] = {
      {"Sun", 1, 0},    {"sat", 7, 0},     {"Jan", 0, 1}, {"dEC", 0, 12},
      {"Sunday", 0, 0}, {"January", 0, 0}, {"", 0, 0},    {"Mo", 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DayNameNumber(c.text), c.day) << c.text;
    EXPECT_EQ(MonthNameNumber(c.text), c.month) << c.text;
  }
}

TEST_F(IdDateTimeTest, RandomInputNeverRaises) {
  std::mt19937 random(6);
  // Pieces of real dates mixed with random bytes reach the parser's deeper branches more often
  // than bytes alone would.
  const char* const pieces[] = {"Tue", ", ",  "02",    "-",    "Jan", " ",  "2007", "12:05:09",
                                ":",   "GMT", "+0100", "1900", "$",   "0x", "\t",   "99"};
  for (int i = 0; i < 20000; ++i) {
    std::string text;
    const int length = static_cast<int>(random() % 12);
    for (int j = 0; j < length; ++j) {
      if (random() % 2 == 0) {
        text += static_cast<char>(random() % 256);
      } else {
        text += pieces[random() % std::size(pieces)];
      }
    }
    // ScanInternetDate shortens its argument, so it gets a copy and the other calls see the
    // original text.
    std::string scanned = text;
    EXPECT_NO_THROW({
      ParseInternetDate(text);
      ScanInternetDate(scanned);
      ParseZoneOffset(text);
      DayNameNumber(text);
      MonthNameNumber(text);
    }) << text;
  }
}

} // namespace
} // namespace quillet
