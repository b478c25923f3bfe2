/*
 * Provides byte-string helpers with ASCII case rules: trimming, case conversion, case-blind
 * comparison, decimal appending and integer parsing. Every text-to-integer function funnels into
 * ParseInteger with a width of 32 or 64 bits. The Try variants report failure, the StrTo variants
 * raise EConvertError through RaiseNotInteger, and the Def variants substitute a default.
 */
#include "platform/SysUtils.h"

#include "platform/Exception.h"

#include <limits>

namespace quillet {

namespace {

bool IsBlankOrControl(char c) {
  // Tab, CR, LF and NUL count as blanks along with the space. The unsigned cast keeps bytes from
  // 0x80 up, which a signed char would make negative, from counting.
  return static_cast<unsigned char>(c) <= ' ';
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  // Folding lets 'a' through 'f' count as hexadecimal digits.
  c = UpCase(c);
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

// Converts into a 64-bit value limited to ABits bits (32 or 64).
bool ParseInteger(std::string_view AText, int ABits, std::int64_t& VValue) {
  std::size_t i = 0;
  // Only spaces are skipped here; a leading tab makes the text fail.
  while (i < AText.size() && AText[i] == ' ') {
    ++i;
  }
  bool negative = false;
  if (i < AText.size() && (AText[i] == '+' || AText[i] == '-')) {
    negative = AText[i] == '-';
    ++i;
  }
  bool hex = false;
  // The one-character prefixes are tried first. A lone "0" is too short for "0x" and stays
  // decimal.
  if (i < AText.size() && (AText[i] == '$' || AText[i] == 'x' || AText[i] == 'X')) {
    hex = true;
    ++i;
  } else if (i + 1 < AText.size() && AText[i] == '0' &&
             (AText[i + 1] == 'x' || AText[i + 1] == 'X')) {
    hex = true;
    i += 2;
  }
  // Nothing after the sign or prefix fails, as in "", "-" and "$".
  if (i >= AText.size()) {
    return false;
  }
  // Magnitude limits: decimal to the signed range, hexadecimal to all bits.
  const std::uint64_t allBits =
      ABits == 64 ? std::numeric_limits<std::uint64_t>::max() : 0xFFFFFFFFull;
  const std::uint64_t signedMax = allBits >> 1;
  // At 32 bits, allBits is 0xFFFFFFFF and signedMax is 2147483647. A negative decimal may reach
  // 2147483648, so "-2147483648" parses.
  const std::uint64_t limit = hex ? allBits : (negative ? signedMax + 1 : signedMax);
  const std::uint64_t base = hex ? 16 : 10;
  std::uint64_t magnitude = 0;
  for (; i < AText.size(); ++i) {
    const int digit =
        hex ? HexDigit(AText[i]) : (AText[i] >= '0' && AText[i] <= '9' ? AText[i] - '0' : -1);
    if (digit < 0) {
      return false;
    }
    // Checks that magnitude*base+digit stays within the limit before multiplying. With a limit of
    // 2147483647 and 214748364 read, digit 7 passes because 2147483640/10 = 214748364, while digit
    // 8 fails because 2147483639/10 = 214748363.
    if (magnitude > (limit - static_cast<std::uint64_t>(digit)) / base) {
      return false;
    }
    magnitude = magnitude * base + static_cast<std::uint64_t>(digit);
  }
  if (hex && ABits == 32) {
    // Hexadecimal fills the bits of the type; the top bit makes it negative.
    std::int64_t value = static_cast<std::int32_t>(static_cast<std::uint32_t>(magnitude));
    VValue = negative ? -value : value;
    return true;
  }
  // The negation is done in unsigned arithmetic, so a magnitude of 2^63 yields the 64-bit minimum
  // without signed overflow. At 64 bits, hexadecimal with the top bit set turns negative here.
  const std::uint64_t stored = negative ? (~magnitude + 1) : magnitude;
  VValue = static_cast<std::int64_t>(stored);
  if (ABits == 32 && !negative && VValue > std::numeric_limits<std::int32_t>::max()) {
    return false;
  }
  return true;
}

[[noreturn]] void RaiseNotInteger(std::string_view AText) {
  throw EConvertError(Format("'%s' is not a valid integer value", AText));
}

} // namespace

std::string TrimLeft(std::string_view AText) {
  std::size_t first = 0;
  while (first < AText.size() && IsBlankOrControl(AText[first])) {
    ++first;
  }
  return std::string(AText.substr(first));
}

std::string TrimRight(std::string_view AText) {
  std::size_t last = AText.size();
  while (last > 0 && IsBlankOrControl(AText[last - 1])) {
    --last;
  }
  return std::string(AText.substr(0, last));
}

std::string Trim(std::string_view AText) {
  std::size_t first = 0;
  std::size_t last = AText.size();
  while (first < last && IsBlankOrControl(AText[first])) {
    ++first;
  }
  while (last > first && IsBlankOrControl(AText[last - 1])) {
    --last;
  }
  return std::string(AText.substr(first, last - first));
}

std::string UpperCase(std::string_view AText) {
  std::string result(AText);
  for (char& c : result) {
    c = UpCase(c);
  }
  return result;
}

std::string LowerCase(std::string_view AText) {
  std::string result(AText);
  for (char& c : result) {
    c = LoCase(c);
  }
  return result;
}

bool SameText(std::string_view A, std::string_view B) {
  if (A.size() != B.size()) {
    return false;
  }
  for (std::size_t i = 0; i < A.size(); ++i) {
    // Equal bytes, the usual case, need no folding.
    if (A[i] != B[i] && UpCase(A[i]) != UpCase(B[i])) {
      return false;
    }
  }
  return true;
}

int CompareText(std::string_view A, std::string_view B) {
  const std::size_t n = A.size() < B.size() ? A.size() : B.size();
  for (std::size_t i = 0; i < n; ++i) {
    // Comparing the bytes as unsigned sorts bytes from 0x80 up after ASCII.
    const auto a = static_cast<unsigned char>(UpCase(A[i]));
    const auto b = static_cast<unsigned char>(UpCase(B[i]));
    if (a != b) {
      return a < b ? -1 : 1;
    }
  }
  if (A.size() == B.size()) {
    return 0;
  }
  // A prefix sorts first, so "ab" comes before "abc".
  return A.size() < B.size() ? -1 : 1;
}

bool StartsText(std::string_view APrefix, std::string_view AText) {
  // The size check comes first, so substr always gets a full-length prefix to compare.
  return AText.size() >= APrefix.size() && SameText(AText.substr(0, APrefix.size()), APrefix);
}

std::string IntToStr(std::int64_t AValue) {
  return std::to_string(AValue);
}

void AppendLongDecimal(std::string& VText, std::uint64_t AValue, int AMinDigits) {
  char digits[20]; // the digits of any 64-bit value, last first
  int count = 0;
  // The do-while writes one "0" for the value zero.
  do {
    digits[count++] = static_cast<char>('0' + AValue % 10);
    AValue /= 10;
  } while (AValue != 0);
  // The value 123 with AMinDigits 5 gives "00123"; a minimum below the digit count adds nothing.
  if (AMinDigits > count) {
    VText.append(static_cast<std::size_t>(AMinDigits - count), '0');
  }
  while (count > 0) {
    VText += digits[--count];
  }
}

bool TryStrToInt(std::string_view AText, std::int32_t& VValue) {
  std::int64_t value = 0;
  if (!ParseInteger(AText, 32, value)) {
    return false;
  }
  // A 32-bit parse already keeps the value within int32 range, so the cast keeps it unchanged.
  VValue = static_cast<std::int32_t>(value);
  return true;
}

bool TryStrToInt64(std::string_view AText, std::int64_t& VValue) {
  return ParseInteger(AText, 64, VValue);
}

std::int32_t StrToInt(std::string_view AText) {
  std::int32_t value = 0;
  if (!TryStrToInt(AText, value)) {
    RaiseNotInteger(AText);
  }
  return value;
}

std::int64_t StrToInt64(std::string_view AText) {
  std::int64_t value = 0;
  if (!TryStrToInt64(AText, value)) {
    RaiseNotInteger(AText);
  }
  return value;
}

std::int32_t StrToIntDef(std::string_view AText, std::int32_t ADefault) {
  std::int32_t value = 0;
  return TryStrToInt(AText, value) ? value : ADefault;
}

std::int64_t StrToInt64Def(std::string_view AText, std::int64_t ADefault) {
  std::int64_t value = 0;
  return TryStrToInt64(AText, value) ? value : ADefault;
}

} // namespace quillet
