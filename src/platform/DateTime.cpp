#include "platform/DateTime.h"

#include <mutex>

#include "platform/Exception.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace quillet {

namespace {

// Day number of 1 January 0001, and the largest day number decoded (about a million years
// either way, well inside the integer types used).
constexpr std::int64_t MinDay = -693593;
constexpr std::int64_t DayLimit = 365000000;
// Day 0 (30 December 1899) counted from 1 January 1970.
constexpr std::int64_t UnixEpochDay = 25569;

bool IsLeapYear(int AYear) {
  return AYear % 4 == 0 && (AYear % 100 != 0 || AYear % 400 == 0);
}

int DaysInMonth(int AYear, int AMonth) {
  static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return (AMonth == 2 && IsLeapYear(AYear)) ? 29 : days[AMonth - 1];
}

// Proleptic Gregorian calendar, days counted from 1 January 1970.
std::int64_t DaysFromCivil(std::int64_t y, int m, int d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void CivilFromDays(std::int64_t z, int& VYear, int& VMonth, int& VDay) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  VDay = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  VMonth = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  VYear = static_cast<int>(yoe + era * 400 + (VMonth <= 2));
}

// Splits a value into its day number and the milliseconds of its time of day. A negative
// value keeps its date in the integral part and its time in the fraction's magnitude, the
// way the platform stores dates before 1899-12-30.
bool SplitValue(TDateTime AValue, std::int64_t& VDay, std::int64_t& VMSec) {
  if (!std::isfinite(AValue) || std::fabs(AValue) > DayLimit) {
    return false;
  }
  const double whole = std::trunc(AValue);
  VDay = static_cast<std::int64_t>(whole);
  VMSec = std::llround(std::fabs(AValue - whole) * MSecsPerDay);
  if (VMSec >= static_cast<std::int64_t>(MSecsPerDay)) {
    VMSec -= static_cast<std::int64_t>(MSecsPerDay);
    ++VDay;
  }
  return true;
}

TDateTime FromTm(const std::tm& ATm, int AMSec) {
  TDateTime date = 0;
  TDateTime time = 0;
  TryEncodeDate(ATm.tm_year + 1900, ATm.tm_mon + 1, ATm.tm_mday, date);
  // A leap second reads as the last second of its minute.
  TryEncodeTime(ATm.tm_hour, ATm.tm_min, ATm.tm_sec > 59 ? 59 : ATm.tm_sec, AMSec, time);
  return date + time;
}

} // namespace

bool LocalTimeOf(std::time_t ATime, std::tm& VTm) {
  // tzset rewrites the C library's zone state, which other threads' readings use: one
  // reading at a time, so connection threads formatting dates never race on it.
  static std::mutex zoneLock;
  // Without TZ, tzset reads the system's zone file again (a stat at the least) on every
  // call: a change of that file then shows within a second, not on every reading. A zone
  // set through TZ shows at once. The last second converted is kept until the zone is
  // read again: a request asks for the same second several times.
  static std::optional<std::chrono::steady_clock::time_point> zoneReadAt; // none: never
  static std::optional<std::string> zoneTZ; // the TZ text then; none: TZ was unset
  static std::optional<std::time_t> lastTime;
  static std::tm lastTm{};

  const std::lock_guard<std::mutex> lock(zoneLock);
  const char* tz = std::getenv("TZ");
  const auto now = std::chrono::steady_clock::now();
  if (!zoneReadAt ||
      (tz != nullptr ? zoneTZ != tz : zoneTZ || now - *zoneReadAt >= std::chrono::seconds(1))) {
    tzset();
    zoneReadAt = now;
    zoneTZ = tz != nullptr ? std::optional<std::string>(tz) : std::nullopt;
    lastTime.reset();
  }
  if (lastTime != ATime) {
    if (localtime_r(&ATime, &lastTm) == nullptr) {
      lastTime.reset();
      return false;
    }
    lastTime = ATime;
  }
  VTm = lastTm;
  return true;
}

bool TryEncodeDate(int AYear, int AMonth, int ADay, TDateTime& VDate) {
  if (AYear < 1 || AYear > 9999 || AMonth < 1 || AMonth > 12 || ADay < 1 ||
      ADay > DaysInMonth(AYear, AMonth)) {
    return false;
  }
  VDate = static_cast<double>(DaysFromCivil(AYear, AMonth, ADay) + UnixEpochDay);
  return true;
}

bool TryEncodeTime(int AHour, int AMin, int ASec, int AMSec, TDateTime& VTime) {
  if (AHour < 0 || AHour > 23 || AMin < 0 || AMin > 59 || ASec < 0 || ASec > 59 || AMSec < 0 ||
      AMSec > 999) {
    return false;
  }
  VTime = (((AHour * 60.0 + AMin) * 60.0 + ASec) * 1000.0 + AMSec) / MSecsPerDay;
  return true;
}

TDateTime EncodeDate(int AYear, int AMonth, int ADay) {
  TDateTime result = 0;
  if (!TryEncodeDate(AYear, AMonth, ADay, result)) {
    throw EConvertError("Invalid argument to date encode");
  }
  return result;
}

TDateTime EncodeTime(int AHour, int AMin, int ASec, int AMSec) {
  TDateTime result = 0;
  if (!TryEncodeTime(AHour, AMin, ASec, AMSec, result)) {
    throw EConvertError("Invalid argument to time encode");
  }
  return result;
}

void DecodeDateTime(TDateTime AValue, int& VYear, int& VMonth, int& VDay, int& VHour, int& VMin,
                    int& VSec, int& VMSec) {
  std::int64_t day = 0;
  std::int64_t msec = 0;
  if (!SplitValue(AValue, day, msec)) {
    VYear = VMonth = VDay = VHour = VMin = VSec = VMSec = 0;
    return;
  }
  CivilFromDays(day - UnixEpochDay, VYear, VMonth, VDay);
  VMSec = static_cast<int>(msec % 1000);
  VSec = static_cast<int>(msec / 1000 % 60);
  VMin = static_cast<int>(msec / 60000 % 60);
  VHour = static_cast<int>(msec / 3600000);
}

void DecodeDate(TDateTime AValue, int& VYear, int& VMonth, int& VDay) {
  int hour = 0;
  int min = 0;
  int sec = 0;
  int msec = 0;
  DecodeDateTime(AValue, VYear, VMonth, VDay, hour, min, sec, msec);
}

void DecodeTime(TDateTime AValue, int& VHour, int& VMin, int& VSec, int& VMSec) {
  int year = 0;
  int month = 0;
  int day = 0;
  DecodeDateTime(AValue, year, month, day, VHour, VMin, VSec, VMSec);
}

int DayOfWeek(TDateTime AValue) {
  std::int64_t day = 0;
  std::int64_t msec = 0;
  if (!SplitValue(AValue, day, msec)) {
    return 0;
  }
  // 1 January 0001 (day MinDay) was a Monday.
  const std::int64_t weekDay = (day - MinDay + 1) % 7;
  return static_cast<int>(weekDay < 0 ? weekDay + 7 : weekDay) + 1;
}

TDateTime Now() {
  std::timespec now{};
  std::tm local{};
  if (timespec_get(&now, TIME_UTC) == 0 || !LocalTimeOf(now.tv_sec, local)) {
    return 0;
  }
  return FromTm(local, static_cast<int>(now.tv_nsec / 1000000));
}

bool TryCurrentZoneBias(int& VBiasMinutes) {
  std::tm local{};
  if (!LocalTimeOf(std::time(nullptr), local)) {
    return false;
  }
  VBiasMinutes = static_cast<int>(-local.tm_gmtoff / 60);
  return true;
}

} // namespace quillet
