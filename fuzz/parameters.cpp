// Query strings and form bodies decoded into the request's parameter list.
#include "FuzzInput.h"

#include "http/IdCustomHTTPServer.h"

#include <algorithm>
#include <cstdlib>

using namespace quillet;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  std::string_view text = InputText(AData, ASize);
  TIdHTTPRequestInfo request;
  request.DecodeParameters(text);
  // One parameter per "&"-separated item before the first zero byte.
  text = text.substr(0, text.find('\0'));
  const auto expected = text.empty() ? 0 : std::count(text.begin(), text.end(), '&') + 1;
  if (request.Parameters().Count() != expected) {
    std::abort();
  }
  for (int i = 0; i < request.Parameters().Count(); ++i) {
    static_cast<void>(request.Parameters().Names(i));
    static_cast<void>(request.Parameters().ValueFromIndex(i));
  }
  return 0;
}
