#include "http/IdCustomHTTPServer.h"

#include "platform/SysUtils.h"
#include "protocol/IdDateTime.h"
#include "protocol/IdURI.h"

#include <cstring>

namespace quillet {

namespace {

struct TStatusEntry {
  int Code;
  std::string_view Text;
};

constexpr TStatusEntry StatusTable[] = {
    {100, "Continue"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {301, "Moved Permanently"},
    {302, "Moved Temporarily"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method not allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Request Entity To Long"},
    {414, "Request-URI Too Long. 256 Chars max"},
    {415, "Unsupported Media Type"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway timeout"},
    {505, "HTTP version not supported"},
};

} // namespace

std::string_view HTTPStatusText(int AStatusCode) {
  for (const TStatusEntry& entry : StatusTable) {
    if (entry.Code == AStatusCode) {
      return entry.Text;
    }
  }
  return "Unknown Response Code";
}

// ---------------------------------------------------------------------------- request

TIdHTTPRequestInfo::TIdHTTPRequestInfo() {
  SetContentLength(-1);
}

void TIdHTTPRequestInfo::DecodeParameters(std::string_view AText) {
  FParameters.Clear();
  // The text ends at a zero byte.
  AText = AText.substr(0, AText.find('\0'));
  if (AText.empty()) {
    return;
  }
  for (;;) {
    const std::size_t amp = AText.find('&');
    FParameters.Add(TIdURI::PercentDecode(AText.substr(0, amp)));
    if (amp == std::string_view::npos) {
      break;
    }
    AText.remove_prefix(amp + 1);
  }
}

// ---------------------------------------------------------------------------- response

TIdHTTPResponseInfo::TIdHTTPResponseInfo(TIdTCPConnection* AConnection)
    : FOutputConnection(AConnection) {
  SetContentLength(-1);
  HeaderLines().SetWrapLines(false);
  FSoftwareName = "Quillet/1.0";
  SetContentType("text/html");
  SetServer(FSoftwareName);
  SetStatusCode(200);
}

TIdHTTPResponseInfo::~TIdHTTPResponseInfo() {
  DropBodyStream();
}

void TIdHTTPResponseInfo::SetStatusCode(int AValue) {
  FStatusCode = AValue;
  FStatusText = HTTPStatusText(AValue);
  if (AValue == 404) {
    SetCloseAfterResponse(true);
  }
}

void TIdHTTPResponseInfo::SetCloseAfterResponse(bool AValue) {
  SetConnection(AValue ? "close" : "keep-alive");
  FCloseAfterResponse = AValue;
}

void TIdHTTPResponseInfo::SetBodyStream(TStream* AValue) {
  if (AValue != FBodyStream) {
    DropBodyStream();
  }
  FBodyStream = AValue;
}

void TIdHTTPResponseInfo::DropBodyStream() {
  if (FOwnsBodyStream) {
    delete FBodyStream;
  }
  FBodyStream = nullptr;
}

void TIdHTTPResponseInfo::BuildHeaders() {
  TIdEntityHeaderInfo::BuildHeaders();
  TIdHeaderList& lines = HeaderLines();
  if (!Server().empty()) {
    lines.SetHeader("Server", Server());
  }
  if (!ContentType().empty()) {
    lines.SetHeader("Content-Type", ContentType());
  }
  if (!Location().empty()) {
    lines.SetHeader("Location", Location());
  }
  if (ContentLength() > -1) {
    lines.SetHeader("Content-Length", IntToStr(ContentLength()));
  }
  if (LastModified() > 0) {
    lines.SetHeader("Last-Modified", FormatInternetDate(LastModified()));
  }
  if (!FBasicRealm.empty()) {
    SetStatusCode(401);
    lines.SetHeader("WWW-Authenticate", "Basic realm=\"" + FBasicRealm + "\"");
    FBodyText = "<HTML><BODY><B>" + IntToStr(FStatusCode) + " Unauthorized</B></BODY></HTML>";
  }
}

void TIdHTTPResponseInfo::SendHeaders() {
  WriteHeaders(TAfterHeaders::ahNothing);
}

bool TIdHTTPResponseInfo::SomethingFollows(TAfterHeaders AAfter) {
  if (AAfter == TAfterHeaders::ahNothing) {
    return false;
  }
  if (!FBodyText.empty()) {
    return true;
  }
  if (FBodyStream) {
    return FBodyStream->Size() > 0;
  }
  return AAfter == TAfterHeaders::ahBodyOrPage;
}

void TIdHTTPResponseInfo::WriteHeaders(TAfterHeaders AAfter) {
  if (FHeadersSent) {
    throw EIdHTTPHeaderAlreadyWritten(RSHTTPHeaderAlreadyWritten);
  }
  FHeadersSent = true;
  const bool lengthFromBody = ContentLength() == -1;
  if (lengthFromBody) {
    if (!FBodyText.empty()) {
      SetContentLength(static_cast<std::int32_t>(FBodyText.size()));
    } else if (FBodyStream) {
      SetContentLength(static_cast<std::int32_t>(FBodyStream->Size()));
    }
  }
  BuildHeaders();
  // A realm replaced the body with its own page; a length taken from the old body would
  // no longer match the bytes sent.
  if (lengthFromBody && ContentLength() >= 0 && !FBasicRealm.empty()) {
    SetContentLength(static_cast<std::int32_t>(FBodyText.size()));
    HeaderLines().SetHeader("Content-Length", IntToStr(ContentLength()));
  }
  const bool moreFollows = SomethingFollows(AAfter);

  TIdTCPConnection& out = *FOutputConnection;
  out.OpenOutputBuffer(-1);
  try {
    out.WriteTextLine("HTTP/1.1 " + IntToStr(FStatusCode) + " " + FStatusText);
    const TIdHeaderList& lines = HeaderLines();
    for (int i = 0; i < lines.Count(); ++i) {
      out.WriteTextLine(lines.Strings(i));
    }
    for (int i = 0; i < FResponseCookies.Count(); ++i) {
      out.WriteTextLine("Set-Cookie: " + FResponseCookies.CookieAt(i)->ServerCookieText());
    }
    out.WriteTextLine("");
  } catch (...) {
    // What was collected still goes out; the first error is the one reported.
    try {
      out.CloseOutputBuffer();
    } catch (...) {
    }
    throw;
  }
  out.CloseOutputBuffer(moreFollows);
}

void TIdHTTPResponseInfo::SendBody() {
  if (!FHeadersSent) {
    WriteHeaders(TAfterHeaders::ahBodyOrPage);
  }
  TIdTCPConnection& out = *FOutputConnection;
  if (!FBodyText.empty()) {
    out.WriteText(FBodyText);
  } else if (FBodyStream) {
    out.WriteFromStream(*FBodyStream, true, false, 0);
  } else {
    out.WriteTextLine("<HTML><BODY><B>" + IntToStr(FStatusCode) + " " + FStatusText +
                      "</B></BODY></HTML>");
  }
  FBodyText.clear();
  DropBodyStream();
}

void TIdHTTPResponseInfo::WriteUnsent() {
  if (!FHeadersSent) {
    WriteHeaders(TAfterHeaders::ahBody);
  }
  if (!FBodyText.empty() || FBodyStream) {
    SendBody();
  }
}

} // namespace quillet
