/*
 * Moves header values between a parsed header block and typed properties. ParseHeaders reads
 * HeaderLines into fields, BuildHeaders rebuilds HeaderLines from the fields, and ResetHeaders
 * restores the defaults. The request and response variants handle their own headers and call the
 * entity version: the request parses Range before the entity part, and its BuildHeaders starts
 * from the entity block and then adds its own lines. AssignTo copies field by field, and the
 * request version chooses the set to copy by the destination's class.
 */
#include "http/IdHTTPHeaderInfo.h"

#include "platform/SysUtils.h"
#include "protocol/IdDateTime.h"
#include "protocol/IdGlobal.h"

namespace quillet {

// ---------------------------------------------------------------------------- entity

TIdEntityHeaderInfo::TIdEntityHeaderInfo() {
  FHeaderLines.SetWrapWidth(1024);
}

// Any negative value means no length. ParseHeaders passes -1 for a missing or non-numeric
// Content-Length, which turns LengthGiven false; 0 counts as given.
void TIdEntityHeaderInfo::SetContentLength(std::int32_t AValue) {
  FContentLength = AValue;
  FLengthGiven = AValue >= 0;
}

void TIdEntityHeaderInfo::AssignTo(TIdEntityHeaderInfo& ADest) const {
  ADest.FHeaderLines.Assign(FHeaderLines);
  ADest.FContentEncoding = FContentEncoding;
  ADest.FContentLanguage = FContentLanguage;
  ADest.FContentLength = FContentLength;
  ADest.FContentRangeEnd = FContentRangeEnd;
  ADest.FContentRangeStart = FContentRangeStart;
  ADest.FContentType = FContentType;
  ADest.FContentVersion = FContentVersion;
  ADest.FDate = FDate;
  ADest.FExpires = FExpires;
  ADest.FLastModified = FLastModified;
}

void TIdEntityHeaderInfo::ResetEntityHeaders() {
  FConnection.clear();
  FContentEncoding.clear();
  FContentLanguage.clear();
  FContentLength = -1;
  FContentRangeEnd = 0;
  FContentRangeStart = 0;
  FContentType = "text/html";
  FContentVersion.clear();
  FDate = 0;
  FExpires = 0;
  FLastModified = 0;
  FHeaderLines.Clear();
}

void TIdEntityHeaderInfo::ResetHeaders() {
  ResetEntityHeaders();
}

// Content-Type is taken as it stands, so the "text/html" default does not survive a parse.
// Content-Length is trimmed first and falls back to -1 when it is not a number.
void TIdEntityHeaderInfo::ParseHeaders() {
  FConnection = FHeaderLines.HeaderValue("Connection");
  FContentVersion = FHeaderLines.HeaderValue("Content-Version");
  FContentEncoding = FHeaderLines.HeaderValue("Content-Encoding");
  FContentLanguage = FHeaderLines.HeaderValue("Content-Language");
  FContentType = FHeaderLines.HeaderValue("Content-Type");
  SetContentLength(StrToIntDef(Trim(FHeaderLines.HeaderValue("Content-Length")), -1));
  FDate = ParseInternetDate(FHeaderLines.HeaderValue("Date"));
  FLastModified = ParseInternetDate(FHeaderLines.HeaderValue("Last-Modified"));

  // A number is seconds from now; anything else, "-1" included, is a date.
  const std::string expires = FHeaderLines.HeaderValue("Expires");
  std::int32_t seconds = 0;
  if (TryStrToInt(expires, seconds) && seconds != -1) {
    // For example, 3725 gives EncodeTime(1, 2, 5, 0): 1 hour, 2 minutes and 5 seconds after Now.
    FExpires = Now() + EncodeTime(seconds / 3600, (seconds % 3600) / 60, (seconds % 3600) % 60, 0);
  } else {
    FExpires = ParseInternetDate(expires);
  }
  FPragma = FHeaderLines.HeaderValue("Pragma");
}

// Starts from an empty list, so the block holds only what the properties give. Empty strings and
// non-positive dates are skipped, but a ContentLength of 0 is still written. LastModified is not
// emitted here.
void TIdEntityHeaderInfo::BuildHeaders() {
  FHeaderLines.Clear();
  if (!FConnection.empty()) {
    FHeaderLines.SetHeader("Connection", FConnection);
  }
  if (!FContentVersion.empty()) {
    FHeaderLines.SetHeader("Content-Version", FContentVersion);
  }
  if (!FContentEncoding.empty()) {
    FHeaderLines.SetHeader("Content-Encoding", FContentEncoding);
  }
  if (!FContentLanguage.empty()) {
    FHeaderLines.SetHeader("Content-Language", FContentLanguage);
  }
  if (!FContentType.empty()) {
    FHeaderLines.SetHeader("Content-Type", FContentType);
  }
  if (FContentLength >= 0) {
    FHeaderLines.SetHeader("Content-Length", IntToStr(FContentLength));
  }
  if (!FCacheControl.empty()) {
    FHeaderLines.SetHeader("Cache-control", FCacheControl);
  }
  if (FDate > 0) {
    FHeaderLines.SetHeader("Date", FormatInternetDate(FDate));
  }
  if (FExpires > 0) {
    FHeaderLines.SetHeader("Expires", FormatInternetDate(FExpires));
  }
  if (!FPragma.empty()) {
    FHeaderLines.SetHeader("Pragma", FPragma);
  }
  if (!FCustomHeaders.Empty()) {
    // Custom lines are added by joining the two texts and resetting the whole list, not through
    // SetHeader, so they are not merged by name with the built lines.
    FHeaderLines.SetText(FHeaderLines.Text() + FCustomHeaders.Text());
  }
}

// ---------------------------------------------------------------------------- request

void TIdRequestHeaderInfo::AssignTo(TIdEntityHeaderInfo& ADest) const {
  // When the destination is not a request header set, only the entity part is copied. Otherwise
  // only the request fields below are copied, and the destination keeps its own entity part, Host,
  // ProxyConnection and authenticator.
  auto* dest = dynamic_cast<TIdRequestHeaderInfo*>(&ADest);
  if (!dest) {
    TIdEntityHeaderInfo::AssignTo(ADest);
    return;
  }
  dest->FAccept = FAccept;
  dest->FAcceptCharSet = FAcceptCharSet;
  dest->FAcceptEncoding = FAcceptEncoding;
  dest->FAcceptLanguage = FAcceptLanguage;
  dest->FFrom = FFrom;
  dest->FPassword = FPassword;
  dest->FReferer = FReferer;
  dest->FUserAgent = FUserAgent;
  dest->FUsername = FUsername;
  dest->FBasicAuthentication = FBasicAuthentication;
}

// Accept and UserAgent return to the same defaults as their initializers. AcceptEncoding,
// AcceptLanguage, Host, From, Referer and the credentials keep their values.
void TIdRequestHeaderInfo::ResetHeaders() {
  FAccept = "text/html, */*";
  FAcceptCharSet.clear();
  FUserAgent = "Mozilla/3.0 (compatible; Quillet Library)";
  FBasicAuthentication = false;
  ResetEntityHeaders();
}

void TIdRequestHeaderInfo::ParseHeaders() {
  const TIdHeaderList& lines = HeaderLines();
  FAccept = lines.HeaderValue("Accept");
  FAcceptCharSet = lines.HeaderValue("Accept-Charset");
  FAcceptEncoding = lines.HeaderValue("Accept-Encoding");
  FAcceptLanguage = lines.HeaderValue("Accept-Language");
  FHost = lines.HeaderValue("Host");
  FFrom = lines.HeaderValue("From");
  FReferer = lines.HeaderValue("Referer");
  FUserAgent = lines.HeaderValue("User-Agent");

  std::string range = lines.HeaderValue("Range");
  if (!range.empty()) {
    CutToken(range, "="); // the unit
    // For "bytes=100-199" the unit is cut off, the start becomes 100 and the end 199. In an open
    // range such as "bytes=500-" the end text is empty, so StrToIntDef makes the end 0, as it does
    // for any non-number.
    SetContentRangeStart(static_cast<std::uint32_t>(StrToIntDef(CutToken(range, "-"), 0)));
    SetContentRangeEnd(static_cast<std::uint32_t>(StrToIntDef(CutToken(range, " "), 0)));
  }
  TIdEntityHeaderInfo::ParseHeaders();
}

void TIdRequestHeaderInfo::BuildHeaders() {
  TIdEntityHeaderInfo::BuildHeaders();
  TIdHeaderList& lines = HeaderLines();
  const auto setIfAny = [&lines](std::string_view AName, const std::string& AValue) {
    if (!AValue.empty()) {
      lines.SetHeader(AName, AValue);
    }
  };
  setIfAny("Proxy-Connection", FProxyConnection);
  setIfAny("Host", FHost);
  setIfAny("Accept", FAccept);
  setIfAny("Accept-Charset", FAcceptCharSet);
  setIfAny("Accept-Encoding", FAcceptEncoding);
  setIfAny("Accept-Language", FAcceptLanguage);
  setIfAny("From", FFrom);
  setIfAny("Referer", FReferer);
  setIfAny("User-Agent", FUserAgent);
  if (LastModified() > 0) {
    lines.SetHeader("If-Modified-Since", FormatInternetDate(LastModified()));
  }
  // Start and end both 0 mean no range. Start 100 with end 0 gives "bytes=100-", and start 0 with
  // end 199 gives "bytes=0-199".
  if (ContentRangeStart() != 0 || ContentRangeEnd() != 0) {
    std::string range = "bytes=" + std::to_string(ContentRangeStart()) + "-";
    if (ContentRangeEnd() != 0) {
      range += std::to_string(ContentRangeEnd());
    }
    lines.SetHeader("Range", range);
  }
  std::string credentials;
  // An authenticator that is already set is asked first. Only when it gives no text and
  // BasicAuthentication is on is it replaced, which frees it, by a basic authenticator built from
  // Username and Password.
  if (FClientAuthenticator) {
    credentials = FClientAuthenticator->CredentialsText();
  }
  if (credentials.empty() && FBasicAuthentication) {
    FClientAuthenticator = std::make_unique<TIdBasicAuthentication>();
    FClientAuthenticator->PutUserName(FUsername);
    FClientAuthenticator->PutPassword(FPassword);
    credentials = FClientAuthenticator->CredentialsText();
  }
  setIfAny("Authorization", credentials);
}

// ---------------------------------------------------------------------------- response

void TIdResponseHeaderInfo::ResetHeaders() {
  ResetEntityHeaders();
  FLocation.clear();
  FServer.clear();
  FProxyAuthenticate.Clear();
  FWWWAuthenticate.Clear();
}

void TIdResponseHeaderInfo::ParseHeaders() {
  const TIdHeaderList& lines = HeaderLines();
  FLocation = lines.HeaderValue("Location");
  FServer = lines.HeaderValue("Server");
  FProxyConnection = lines.HeaderValue("Proxy-Connection");

  std::string range = lines.HeaderValue("Content-Range");
  if (!range.empty()) {
    CutToken(range, " "); // the unit
    // For "bytes 0-499/1234" the start is 0 and the end 499; the total after the slash is not
    // kept. Unlike the request Range, these numbers go through StrToInt with no fallback value.
    SetContentRangeStart(static_cast<std::uint32_t>(StrToInt(CutToken(range, "-"))));
    SetContentRangeEnd(static_cast<std::uint32_t>(StrToInt(CutToken(range, "/"))));
  }
  // Each list is cleared before CollectValues fills it from every line with that name.
  FWWWAuthenticate.Clear();
  lines.CollectValues("WWW-Authenticate", &FWWWAuthenticate);
  FProxyAuthenticate.Clear();
  lines.CollectValues("Proxy-Authenticate", &FProxyAuthenticate);
  TIdEntityHeaderInfo::ParseHeaders();
}

} // namespace quillet
