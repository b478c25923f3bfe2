#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string_view>

namespace quillet {

// The input as text.
inline std::string_view InputText(const std::uint8_t* AData, std::size_t ASize) {
  return {reinterpret_cast<const char*>(AData), ASize};
}

// The input cut into N fields at zero bytes, so that seeds stay readable; the last field
// takes the rest, zero bytes included, and missing fields are empty.
template <std::size_t N>
std::array<std::string_view, N> InputFields(const std::uint8_t* AData, std::size_t ASize) {
  std::array<std::string_view, N> fields{};
  std::string_view rest = InputText(AData, ASize);
  for (std::size_t i = 0; i + 1 < N; ++i) {
    const std::size_t zero = rest.find('\0');
    fields[i] = rest.substr(0, zero);
    rest = zero == std::string_view::npos ? std::string_view() : rest.substr(zero + 1);
  }
  fields[N - 1] = rest;
  return fields;
}

// Date texts depend on the zone; every machine fuzzes in UTC+01:00 without daylight saving.
inline void UseFixedZone() {
  setenv("TZ", "UTC-1", 1);
  tzset();
}

} // namespace quillet
