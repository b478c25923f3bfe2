// The text-to-integer conversion behind port numbers, content lengths and max-ages: the
// 32- and 64-bit forms agree with each other, with their raising forms and with IntToStr.
#include "FuzzInput.h"

#include "platform/Exception.h"
#include "platform/SysUtils.h"

#include <cstdlib>

using namespace quillet;

namespace {

// The raising form gives the same value, and raises exactly when the trying form fails.
template <typename T, typename TConvert>
void CheckRaisingForm(bool AConverted, T AValue, TConvert AConvert) {
  try {
    const T value = AConvert();
    if (!AConverted || value != AValue) {
      std::abort();
    }
  } catch (const EConvertError&) {
    if (AConverted) {
      std::abort();
    }
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  const std::string_view text = InputText(AData, ASize);
  std::int32_t value32 = 0;
  const bool is32 = TryStrToInt(text, value32);
  std::int64_t value64 = 0;
  const bool is64 = TryStrToInt64(text, value64);

  CheckRaisingForm(is32, value32, [text] { return StrToInt(text); });
  CheckRaisingForm(is64, value64, [text] { return StrToInt64(text); });
  if (StrToIntDef(text, 7) != (is32 ? value32 : 7) ||
      StrToInt64Def(text, 7) != (is64 ? value64 : 7)) {
    std::abort();
  }

  // Hexadecimal may use the sign bit of either width, so only the decimal values of the
  // two widths must agree.
  const bool hex = text.find_first_of("$xX") != std::string_view::npos;
  if (is32 && !hex && (!is64 || value64 != value32)) {
    std::abort();
  }
  if ((is32 && StrToInt(IntToStr(value32)) != value32) ||
      (is64 && StrToInt64(IntToStr(value64)) != value64)) {
    std::abort();
  }
  return 0;
}
