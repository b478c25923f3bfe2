#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quillet {

// Text helpers of the platform. Texts are byte strings; case rules are ASCII.

// Removes every character with a code up to and including the space.
std::string Trim(std::string_view AText);
std::string TrimLeft(std::string_view AText);
std::string TrimRight(std::string_view AText);

std::string UpperCase(std::string_view AText);
std::string LowerCase(std::string_view AText);
inline char UpCase(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}
inline char LoCase(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

// Equality without regard to ASCII case.
bool SameText(std::string_view A, std::string_view B);
// Ordering without regard to ASCII case: <0, 0 or >0.
int CompareText(std::string_view A, std::string_view B);
bool StartsText(std::string_view APrefix, std::string_view AText);

std::string IntToStr(std::int64_t AValue);
// AppendDecimal for the numbers that do not take its short way.
void AppendLongDecimal(std::string& VText, std::uint64_t AValue, int AMinDigits);
// Appends AValue in decimal, zero-padded to at least AMinDigits digits (printf's "%0*llu"),
// without the allocation of a text of its own.
inline void AppendDecimal(std::string& VText, std::uint64_t AValue, int AMinDigits = 1) {
  // Dates and addresses write many one- and two-digit numbers for every request.
  if (AValue < 100 && AMinDigits <= 2) {
    if (AValue >= 10 || AMinDigits == 2) {
      VText += static_cast<char>('0' + AValue / 10);
    }
    VText += static_cast<char>('0' + AValue % 10);
    return;
  }
  AppendLongDecimal(VText, AValue, AMinDigits);
}

// The shared text-to-integer conversion: optional leading blanks, optional sign, then
// decimal digits, or hexadecimal digits after "$", "x", "X", "0x" or "0X". Nothing may
// follow the digits. Decimal values must fit the type; hexadecimal ones may use every bit
// (so "$FFFFFFFF" is -1), as the platform's conversion does.
bool TryStrToInt(std::string_view AText, std::int32_t& VValue);
bool TryStrToInt64(std::string_view AText, std::int64_t& VValue);
// Raises EConvertError "'%s' is not a valid integer value" when the text does not convert.
std::int32_t StrToInt(std::string_view AText);
std::int64_t StrToInt64(std::string_view AText);
std::int32_t StrToIntDef(std::string_view AText, std::int32_t ADefault);
std::int64_t StrToInt64Def(std::string_view AText, std::int64_t ADefault);

} // namespace quillet
