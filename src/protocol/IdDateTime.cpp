/*
 * Writes and reads Internet date texts such as "Tue, 2 Jan 2007 13:05:09 +0100". Formatting
 * decodes a TDateTime into its fields and appends the local zone offset. For reading, ScanFields
 * takes an optional day name, then the day and month in either order, then the year and the time
 * in either order. ParseInternetDate then moves the result from the written zone to the local one.
 * Offsets are day fractions, and the zone is queried on each call, so results follow the zone in
 * force at that moment.
 */
#include "protocol/IdDateTime.h"

#include "platform/SysUtils.h"
#include "protocol/IdGlobal.h"

#include <cerrno>
#include <cmath>
#include <system_error>

namespace quillet {

namespace {

constexpr std::string_view DayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::string_view MonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The 1-based position of the text among the names (ASCII case ignored), 0 when absent.
template <std::size_t N>
int NameNumber(std::string_view AText, const std::string_view (&ANames)[N]) {
  for (std::size_t i = 0; i < N; ++i) {
    if (SameText(AText, ANames[i])) {
      return static_cast<int>(i) + 1;
    }
  }
  return 0;
}

// The absolute bias in minutes is split into whole hours and leftover minutes, each turned into
// days. For example, -90 gives 1 / 24 + 30 / 1440. The sign is dropped, so callers apply it.
TDateTime HoursAndMinutes(int ABiasMinutes) {
  const int bias = ABiasMinutes < 0 ? -ABiasMinutes : ABiasMinutes;
  return (bias / 60) / HoursPerDay + (bias % 60) / MinsPerDay;
}

// The scan proper; false on any conversion failure.
bool ScanFields(std::string& VText, TDateTime& VResult) {
  // A leading day name, abbreviated or full, with its comma.
  if (DayNameNumber(std::string_view(VText).substr(0, 3)) != 0) {
    // Only the first three characters were checked, so "Tuesday," also qualifies. Cutting at the
    // first blank removes the whole name and its comma.
    CutToken(VText, " ");
    VText = TrimLeft(VText);
  }

  const int dash = FindSubstring("-", VText);
  const int blank = FindSubstring(" ", VText);
  // A dash after the first character and before the first blank, as in "02-Jan-2007 10:00", makes
  // "-" the field separator. With no blank at all, the blank position is 0, so the separator stays
  // " ".
  const std::string_view separator = (dash > 1 && dash < blank) ? "-" : " ";

  int day = 0;
  int month = 0;
  const auto readDay = [&] {
    // A day that does not convert becomes 1.
    day = StrToIntDef(CutToken(VText, separator), 1);
    VText = TrimLeft(VText);
  };
  const auto readMonth = [&] {
    month = MonthNameNumber(CutToken(VText, separator));
    VText = TrimLeft(VText);
  };
  // The first token is peeked at without being removed. A month name there, as in the asctime form
  // "Jan  2 13:05:09 2007", means the month is read before the day. TrimLeft absorbs the double
  // blank.
  if (MonthNameNumber(CutToken(VText, separator, false)) != 0) {
    readMonth();
    readDay();
  } else {
    readDay();
    readMonth();
  }

  std::string yearToken = CutToken(VText, " ");
  // 1900 serves as the "not a number" marker. In the asctime form this token is the time
  // "13:05:09", so the year is read from the rest and the time token is put back for the time step
  // below.
  int year = StrToIntDef(yearToken, 1900);
  if (year == 1900) {
    // The asctime form has the time before the year.
    year = StrToIntDef(VText, 1900);
    VText = std::move(yearToken);
  }
  // Two-digit years are expanded: 0 to 79 become 2000 to 2079, and 80 to 99 become 1980 to 1999.
  // For example, "07" gives 2007 and "95" gives 1995.
  if (year >= 0 && year < 80) {
    year += 2000;
  } else if (year >= 80 && year <= 99) {
    year += 1900;
  }

  TDateTime date = 0;
  // An unknown month name leaves month at 0, which fails here along with impossible days.
  if (!TryEncodeDate(year, month, day, date)) {
    return false;
  }

  // A time is read only when a ":" remains. Missing fields become 0, so "13:05" means 13:05:00.
  if (FindSubstring(":", VText) > 0) {
    std::string time = CutToken(VText, " ");
    const int hours = StrToIntDef(CutToken(time, ":"), 0);
    const int minutes = StrToIntDef(CutToken(time, ":"), 0);
    const int seconds = StrToIntDef(time, 0);
    TDateTime span = 0;
    if (!TryEncodeTime(hours, minutes, seconds, 0, span)) {
      return false;
    }
    date += span;
  }

  // VText keeps what follows the time, normally the zone designation that ParseInternetDate reads
  // next.
  VText = TrimLeft(VText);
  VResult = date;
  return true;
}

} // namespace

int DayNameNumber(std::string_view AText) {
  return NameNumber(AText, DayNames);
}

int MonthNameNumber(std::string_view AText) {
  return NameNumber(AText, MonthNames);
}

TDateTime LocalUtcOffset() {
  int bias = 0;
  if (!TryCurrentZoneBias(bias)) {
    throw EIdFailedToRetreiveTimeZoneInfo("Failed attempting to retrieve time zone information.");
  }
  const TDateTime span = HoursAndMinutes(bias);
  // The bias is UTC minus local, so a positive bias (a zone west of UTC) gives a negative offset.
  // For example, a bias of -60 gives +1/24.
  return bias > 0 ? -span : span;
}

double ZoneBiasDays() {
  int bias = 0;
  if (!TryCurrentZoneBias(bias)) {
    throw EIdException(std::system_category().message(errno));
  }
  return bias / MinsPerDay;
}

std::string FormatZoneOffset(TDateTime AOffset, bool AZeroAsGmt) {
  if (AZeroAsGmt && AOffset == 0) {
    return "GMT";
  }
  // The offset is rounded to whole minutes, so 1/24 gives 60 minutes and "+0100". A zero offset
  // without AZeroAsGmt gives "+0000".
  const long long minutes = std::llround(std::fabs(AOffset) * MinsPerDay);
  std::string text(1, AOffset < 0 ? '-' : '+');
  AppendDecimal(text, minutes / 60, 2);
  AppendDecimal(text, minutes % 60, 2);
  return text;
}

TDateTime ParseZoneOffset(std::string_view AText) {
  // Only the first five characters after trimming count: "+0130" gives 1 hour 30 minutes. "GMT",
  // "Z" or a named zone gives 0.
  const std::string zone = Trim(AText).substr(0, 5);
  if (zone.empty() || (zone[0] != '+' && zone[0] != '-')) {
    return 0;
  }
  // Characters missing at the end make an empty field, which does not convert.
  const auto field = [&zone](std::size_t APos) {
    // substr stops at the end of the text, so "+013" reads its minutes as "3", while "+01" leaves
    // an empty minutes field and the result is 0.
    return APos < zone.size() ? std::string_view(zone).substr(APos, 2) : std::string_view();
  };
  int hours = 0;
  int minutes = 0;
  if (!TryStrToInt(field(1), hours) || !TryStrToInt(field(3), minutes) || hours < 0 ||
      hours >= 24 || minutes < 0 || minutes >= 60) {
    return 0;
  }
  const TDateTime span = hours / HoursPerDay + minutes / MinsPerDay;
  return zone[0] == '-' ? -span : span;
}

std::string FormatInternetDate(TDateTime AValue, bool AZeroAsGmt) {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int min = 0;
  int sec = 0;
  int msec = 0;
  DecodeDateTime(AValue, year, month, day, hour, min, sec, msec);
  // A day of week of 0 is taken as "not a date" before any name lookup.
  const int weekDay = DayOfWeek(AValue);
  if (weekDay == 0) {
    throw EConvertError("Invalid date value");
  }
  const std::string zone = FormatZoneOffset(LocalUtcOffset(), AZeroAsGmt);
  std::string text;
  text.reserve(32);
  // weekDay runs from 1 (Sunday) to 7, matching the order of DayNames.
  text.append(DayNames[weekDay - 1]).append(", ");
  AppendDecimal(text, day);
  text.append(" ").append(MonthNames[month - 1]).append(" ");
  AppendDecimal(text, year);
  text.append(" ");
  AppendDecimal(text, hour, 2);
  text.append(":");
  AppendDecimal(text, min, 2);
  text.append(":");
  AppendDecimal(text, sec, 2);
  text.append(" ").append(zone);
  return text;
}

TDateTime ScanInternetDate(std::string& VText) {
  VText = Trim(VText);
  if (VText.empty()) {
    return 0;
  }
  TDateTime result = 0;
  // A failed scan and an empty text both give 0, which callers treat as "no date".
  return ScanFields(VText, result) ? result : 0;
}

TDateTime ParseInternetDate(std::string_view AText) {
  // Most headers that may carry a date are absent.
  if (AText.empty()) {
    return 0;
  }
  std::string text(AText);
  const TDateTime scanned = ScanInternetDate(text);
  if (scanned == 0) {
    return 0;
  }
  // Subtracting the written offset gives UTC, and adding the local offset gives local time. For
  // example, "13:05:09 +0100" read in a zone at UTC-5 becomes 13:05 - 1h - 5h = 07:05. A remainder
  // shorter than five characters, such as "GMT", counts as offset 0.
  const TDateTime zone = text.size() >= 5 ? ParseZoneOffset(text) : 0;
  return scanned - zone + LocalUtcOffset();
}

} // namespace quillet
