// Date texts from "Date", "Expires", "If-Modified-Since" and cookie expiries. A date that
// reads back must survive being written and read again.
#include "FuzzInput.h"

#include "protocol/IdDateTime.h"

#include <cmath>
#include <cstdlib>
#include <string>

using namespace quillet;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  UseFixedZone();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  const std::string_view text = InputText(AData, ASize);
  std::string scanned(text);
  static_cast<void>(ScanInternetDate(scanned));
  static_cast<void>(ParseZoneOffset(text));
  static_cast<void>(DayNameNumber(text));
  static_cast<void>(MonthNameNumber(text));

  const TDateTime value = ParseInternetDate(text);
  // Years up to 1900 do not read back as written (two-digit years, the asctime rule for
  // 1900), and the zone may push the last day past 9999.
  static const TDateTime first = EncodeDate(1901, 1, 2);
  static const TDateTime last = EncodeDate(9999, 12, 30);
  if (value >= first && value <= last) {
    const std::string written = FormatInternetDate(value);
    const TDateTime again = ParseInternetDate(written);
    // Writing drops the milliseconds.
    if (std::fabs(again - value) * SecsPerDay > 1.001) {
      std::abort();
    }
  }
  return 0;
}
