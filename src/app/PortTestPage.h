#pragma once

#include "platform/DateTime.h"

#include <chrono>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>

namespace quillet {

// Where the page reads the time; tests put a fixed instant here.
using TClock = std::function<std::chrono::system_clock::time_point()>;

std::tm LocalTime(std::chrono::system_clock::time_point ATime);
// The same instant as a local date-time, to the millisecond.
TDateTime LocalDateTime(std::chrono::system_clock::time_point ATime);

// The short date of the user's LC_TIME ("%x") and, unless the time is midnight to the
// second, a blank and the long time ("%X").
std::string DateTimeText(const std::tm& ATime);

// "Orbel Quillet:" CR LF, the memo snapshot, CR LF, the date-time text. Nothing is escaped:
// the page is plain text.
std::string PortTestPageBody(std::string_view AMemoSnapshot, const std::tm& ANow);

} // namespace quillet
