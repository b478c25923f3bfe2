// Header blocks as a client sends them: lookups, then setting headers with and without
// wrapping. Input: flags byte, wrap width byte, then block \0 name \0 value.
#include "FuzzInput.h"

#include "http/IdHeaderList.h"

using namespace quillet;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  if (ASize < 2) {
    return 0;
  }
  const std::uint8_t flags = AData[0];
  TIdHeaderList headers;
  headers.SetMatchCase((flags & 1) != 0);
  headers.SetJoinContinuations((flags & 2) != 0);
  headers.SetWrapLines((flags & 4) != 0);
  if ((flags & 8) != 0) {
    headers.SetSeparator("=");
  }
  headers.SetWrapWidth(AData[1]);
  const auto [block, name, value] = InputFields<3>(AData + 2, ASize - 2);

  headers.SetText(block);
  for (int i = 0; i < headers.Count(); ++i) {
    static_cast<void>(headers.NameAt(i));
    static_cast<void>(headers.ValueAt(i));
  }
  static_cast<void>(headers.HeaderValue(name));
  TStringList values;
  headers.CollectValues(name, &values);

  headers.SetHeader(name, value);
  static_cast<void>(headers.HeaderValue(name));
  if (headers.Count() > 0) {
    headers.WrapAndPlace(value, headers.Count() - 1);
    headers.RemoveContinuations(0);
  }
  static_cast<void>(headers.Text());
  headers.SetHeader(name, "");
  return 0;
}
