// Cookie texts from "Cookie" and "Set-Cookie" headers, parsed into each kind of cookie
// and written back. Input: cookie text \0 host name.
#include "FuzzInput.h"

#include "http/IdCookie.h"

#include <string>

using namespace quillet;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  UseFixedZone();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  const auto [text, host] = InputFields<2>(AData, ASize);
  const std::string cookieText(text);

  TIdServerCookies cookies;
  TIdCookieRFC2109* cookie = cookies.AddCookieFromText(cookieText);
  const std::string written = cookie->CookieHeaderText();
  static_cast<void>(cookie->ClientCookieText());
  static_cast<void>(cookie->MatchesHost(host));

  TIdServerCookie* serverCookie = cookies.AddServerCookieItem();
  serverCookie->ParseCookieText(cookieText);
  static_cast<void>(serverCookie->CookieHeaderText());

  // What was written must read back into a cookie again.
  TIdCookieRFC2109* copy = cookies.AddCookieFromText(written);
  copy->Assign(*cookie);
  static_cast<void>(copy->CookieHeaderText());
  static_cast<void>(cookies.FindCookieIndex(0, cookie->CookieKey()));

  TIdNetscapeCookie plain(nullptr);
  plain.ParseCookieText(cookieText);
  static_cast<void>(plain.CookieHeaderText());
  return 0;
}
