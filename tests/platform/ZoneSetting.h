#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace quillet {

// Puts the process in the given TZ zone for the guard's lifetime, so that date tests never
// depend on the machine's zone.
class ZoneSetting {
public:
  explicit ZoneSetting(const char* AZone) {
    if (const char* old = std::getenv("TZ")) {
      FOldZone = old;
    }
    Apply(AZone);
  }
  ~ZoneSetting() {
    if (FOldZone) {
      Apply(FOldZone->c_str());
    } else {
      unsetenv("TZ");
      tzset();
    }
  }
  ZoneSetting(const ZoneSetting&) = delete;
  ZoneSetting& operator=(const ZoneSetting&) = delete;

  static void Apply(const char* AZone) {
    setenv("TZ", AZone, 1);
    tzset();
  }

private:
  std::optional<std::string> FOldZone;
};

// UTC+01:00 without daylight saving.
inline constexpr const char* ZoneUtcPlus1 = "UTC-1";
// Central European zone with summer time in force all year: UTC+02:00 whatever the date.
inline constexpr const char* ZoneSummerAllYear = "CET-1CEST,0/0,J365/25";

} // namespace quillet
