#pragma once

#include "platform/DateTime.h"
#include "protocol/IdException.h"

#include <string>
#include <string_view>

namespace quillet {

QUILLET_EXCEPTION(EIdFailedToRetreiveTimeZoneInfo, EIdException);

// Internet date texts: "Tue, 2 Jan 2007 13:05:09 +0100" written, every form HTTP peers
// send read. All values are local time; every call asks for the zone in force now.

// The local wall-clock time with the zone offset in force at the moment of formatting.
// Raises EIdFailedToRetreiveTimeZoneInfo when the zone cannot be read, EConvertError for a
// value that is not a date (not a number, or beyond a million years).
std::string FormatInternetDate(TDateTime AValue, bool AZeroAsGmt = false);
// The text's date and time as local time; 0 when the text holds no readable date.
TDateTime ParseInternetDate(std::string_view AText);
// The date and time fields as written, without zone arithmetic; 0 when unreadable. VText
// is left holding what follows the time (the zone designation).
TDateTime ScanInternetDate(std::string& VText);

// Local minus UTC, as a day fraction. Raises EIdFailedToRetreiveTimeZoneInfo.
TDateTime LocalUtcOffset();
// UTC minus local in days. Raises EIdException with the system's error text.
double ZoneBiasDays();
// "+0100", "-0500", or "GMT" for a zero offset when AZeroAsGmt is set.
std::string FormatZoneOffset(TDateTime AOffset, bool AZeroAsGmt = false);
// The compact numeric zone "+hhmm"/"-hhmm" at the start of the text; 0 for anything else.
TDateTime ParseZoneOffset(std::string_view AText);

// 1 (Sunday) to 7, 1 (January) to 12; 0 for anything but the three-letter names.
int DayNameNumber(std::string_view AText);
int MonthNameNumber(std::string_view AText);

} // namespace quillet
