/*
 * Checks the local date and time text and the page body that TForm1Logic builds. The fixture pins
 * the time zone, so mktime turns fixed calendar fields into fixed instants. DateTimeText drops the
 * time part only at an exact midnight and ignores milliseconds. PageBody is checked against a fake
 * server and a counting clock: it must read the clock once and join the heading, the memo in CR LF
 * form, a line end and the date text.
 */
#include "app/PortTestPage.h"
#include "FakeServer.h"
#include "app/Form1Logic.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace quillet {
namespace {

using std::chrono::system_clock;

// Local time UTC+01:00 without daylight saving, and the "C" LC_TIME of a test process.
class PortTestPageTest : public ::testing::Test {
protected:
  void SetUp() override {
    // A POSIX TZ offset has the reverse sign, so UTC-1 means one hour east of UTC with no
    // daylight-saving rule.
    setenv("TZ", "UTC-1", 1);
    tzset();
  }
  // 2024-05-01 at the given local time, plus some milliseconds.
  static system_clock::time_point At(int AHour, int AMinute, int ASecond, int AMillis = 0) {
    std::tm local{};
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 4 give 2024 and May.
    local.tm_year = 124;
    local.tm_mon = 4;
    local.tm_mday = 1;
    local.tm_hour = AHour;
    local.tm_min = AMinute;
    local.tm_sec = ASecond;
    // -1 lets mktime work out daylight saving itself.
    local.tm_isdst = -1;
    return system_clock::from_time_t(mktime(&local)) + std::chrono::milliseconds(AMillis);
  }
};

TEST_F(PortTestPageTest, DateTimeTextLeavesTheTimeOutOnlyAtMidnight) {
  struct Case {
    system_clock::time_point when;
    const char* text;
  };
  // Milliseconds never change the text: 00:00:00.999 still counts as midnight, and 23:59:59.500
  // shows as 23:59:59.
  const Case cases[] = {
      {At(12, 34, 56), "05/01/24 12:34:56"}, {At(0, 0, 0), "05/01/24"},
      {At(0, 0, 0, 999), "05/01/24"},        {At(0, 0, 1), "05/01/24 00:00:01"},
      {At(0, 1, 0), "05/01/24 00:01:00"},    {At(23, 59, 59, 500), "05/01/24 23:59:59"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DateTimeText(LocalTime(c.when)), c.text);
  }
}

TEST_F(PortTestPageTest, BodyCarriesHeadingMemoAndSecondClockReading) {
  struct Case {
    const char* memo;
    system_clock::time_point when;
    const char* body;
  };
  // Body = heading CR LF + converted memo + CR LF + date text. "Test\n" gives Test CR LF CR LF
  // before the date, and "" gives only the heading's line end plus one more. Markup passes through
  // unescaped.
  const Case cases[] = {
      // The initial memo: Test, then an empty line, then the date and time.
      {nullptr, At(9, 5, 7), "Orbel Quillet:\r\nTest\r\n\r\n05/01/24 09:05:07"},
      {"", At(9, 5, 7), "Orbel Quillet:\r\n\r\n05/01/24 09:05:07"},
      {"Test\n", At(0, 0, 0), "Orbel Quillet:\r\nTest\r\n\r\n05/01/24"},
      {"<b>a & b</b>\n<script>x</script>", At(9, 5, 7),
       "Orbel Quillet:\r\n<b>a & b</b>\r\n<script>x</script>\r\n05/01/24 09:05:07"},
  };
  for (const Case& c : cases) {
    TFakeServer server;
    int readings = 0;
    TForm1Logic form(server, [&] {
      ++readings;
      return c.when;
    });
    // nullptr leaves the memo at its initial text.
    if (c.memo) {
      form.SetMemoText(c.memo);
    }
    EXPECT_EQ(form.PageBody(), c.body);
    // One clock reading per body, so the date cannot come from a second, later reading.
    EXPECT_EQ(readings, 1);
  }
}

} // namespace
} // namespace quillet
