#pragma once

#include <cstdint>
#include <ctime>

namespace quillet {

// Days since 30 December 1899 with the time of day as fraction (0.5 is noon), local time
// unless stated. 0 stands for "no date".
using TDateTime = double;

constexpr double HoursPerDay = 24;
constexpr double MinsPerDay = 24 * 60;
constexpr double SecsPerDay = 24 * 60 * 60;
constexpr double MSecsPerDay = 24.0 * 60 * 60 * 1000;

// Years 1 to 9999; false for a date that does not exist.
bool TryEncodeDate(int AYear, int AMonth, int ADay, TDateTime& VDate);
// Hours 0 to 23, minutes and seconds 0 to 59, milliseconds 0 to 999.
bool TryEncodeTime(int AHour, int AMin, int ASec, int AMSec, TDateTime& VTime);
// As the Try forms, raising EConvertError for an impossible date or time.
TDateTime EncodeDate(int AYear, int AMonth, int ADay);
TDateTime EncodeTime(int AHour, int AMin, int ASec, int AMSec);

// The value is first rounded to the millisecond, so 23:59:59.9996 reads as the next day's
// midnight. Years outside 1 to 9999 decode on the same calendar; a value beyond a million
// years, or not a number, decodes to all zeros.
void DecodeDate(TDateTime AValue, int& VYear, int& VMonth, int& VDay);
void DecodeTime(TDateTime AValue, int& VHour, int& VMin, int& VSec, int& VMSec);
void DecodeDateTime(TDateTime AValue, int& VYear, int& VMonth, int& VDay, int& VHour, int& VMin,
                    int& VSec, int& VMSec);
// 1 (Sunday) to 7 (Saturday); 0 for a value that DecodeDate does not read.
int DayOfWeek(TDateTime AValue);

// The local date and time now, to the millisecond.
TDateTime Now();
// The local broken-down time of a moment, the zone re-read so that a change of the
// machine's zone shows at once. Safe from any thread; every local reading goes through it.
bool LocalTimeOf(std::time_t ATime, std::tm& VTm);

// The zone bias in force now, in whole minutes: UTC = local + bias (so -60 for UTC+01:00),
// with the daylight state of this moment applied. False when the C library cannot tell.
bool TryCurrentZoneBias(int& VBiasMinutes);

} // namespace quillet
