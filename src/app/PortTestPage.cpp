#include "app/PortTestPage.h"

#include <algorithm>
#include <vector>

namespace quillet {

std::tm LocalTime(std::chrono::system_clock::time_point ATime) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(ATime);
  std::tm result{};
  LocalTimeOf(seconds, result);
  return result;
}

TDateTime LocalDateTime(std::chrono::system_clock::time_point ATime) {
  const std::tm local = LocalTime(ATime);
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(
                          ATime.time_since_epoch() % std::chrono::seconds(1))
                          .count();
  // A leap second reads as the last second of its minute.
  return EncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday) +
         EncodeTime(local.tm_hour, local.tm_min, std::min(local.tm_sec, 59),
                    static_cast<int>(millis < 0 ? millis + 1000 : millis));
}

namespace {

std::string FormatTime(const char* AFormat, const std::tm& ATime) {
  // strftime gives 0 both for "too small" and for an empty result; a locale's formats are
  // far shorter than the last size tried. The usual text fits the first, on the stack.
  char first[64];
  std::size_t length = std::strftime(first, sizeof first, AFormat, &ATime);
  if (length > 0) {
    return std::string(first, length);
  }
  for (std::size_t size = 256; size <= 4096; size *= 4) {
    std::vector<char> buffer(size);
    length = std::strftime(buffer.data(), buffer.size(), AFormat, &ATime);
    if (length > 0) {
      return std::string(buffer.data(), length);
    }
  }
  return std::string();
}

} // namespace

std::string DateTimeText(const std::tm& ATime) {
  std::string result = FormatTime("%x", ATime);
  if (ATime.tm_hour != 0 || ATime.tm_min != 0 || ATime.tm_sec != 0) {
    result += ' ';
    result += FormatTime("%X", ATime);
  }
  return result;
}

std::string PortTestPageBody(std::string_view AMemoSnapshot, const std::tm& ANow) {
  const std::string_view heading = "Orbel Quillet:\r\n";
  const std::string dateTime = DateTimeText(ANow);
  std::string body;
  body.reserve(heading.size() + AMemoSnapshot.size() + 2 + dateTime.size());
  body.append(heading).append(AMemoSnapshot).append("\r\n").append(dateTime);
  return body;
}

} // namespace quillet
