/*
 * Serves HTTP/1.1 over the TCP server: ServeConnection answers requests on one connection until a
 * response asks for the connection to close. ServeRequest reads the request line and sends GET,
 * POST and HEAD to AnswerRequest only when OnCommandGet is set; every other request goes to
 * OnCommandOther. AnswerRequest fills a TIdHTTPRequestInfo from the headers, body, query, cookies,
 * path and Basic credentials, then looks up or opens the session, runs OnCommandGet and lets
 * TIdHTTPResponseInfo write whatever is still unsent. The response writes its status line, headers
 * and Set-Cookie lines once, as one block, before any body. A session cleaner thread runs only
 * while the server is active with session state on.
 */
#include "http/IdCustomHTTPServer.h"

#include "connection/IdIOHandlerSocket.h"
#include "platform/SysUtils.h"
#include "protocol/IdCoderMIME.h"
#include "protocol/IdDateTime.h"
#include "protocol/IdGlobal.h"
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

// A linear scan over the table; a code that is not listed, such as 418, gives "Unknown Response
// Code".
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
  // -1 marks a length that was not given; ReadBody reads a body only for a length above 0.
  SetContentLength(-1);
}

void TIdHTTPRequestInfo::DecodeParameters(std::string_view AText) {
  FParameters.Clear();
  // The text ends at a zero byte.
  AText = AText.substr(0, AText.find('\0'));
  if (AText.empty()) {
    return;
  }
  // The text is split before decoding, so an encoded "&" stays inside its entry. Each entry is
  // kept whole: "a=1&b=%20x" gives "a=1" and "b= x", and a trailing "&" adds an empty entry.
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
  // A 404 closes the connection after the response, and setting another code later does not reopen
  // it.
  if (AValue == 404) {
    SetCloseAfterResponse(true);
  }
}

void TIdHTTPResponseInfo::SetCloseAfterResponse(bool AValue) {
  // The Connection header and the flag are set together; AnswerRequest reads the flag to decide
  // whether the connection loop goes on.
  SetConnection(AValue ? "close" : "keep-alive");
  FCloseAfterResponse = AValue;
}

void TIdHTTPResponseInfo::SetBodyStream(TStream* AValue) {
  // Setting the stream that is already held keeps it; any other value first frees the old stream
  // when it is owned.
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
  // A length of 0 is written; -1 leaves the header out.
  if (ContentLength() > -1) {
    lines.SetHeader("Content-Length", IntToStr(ContentLength()));
  }
  if (LastModified() > 0) {
    lines.SetHeader("Last-Modified", FormatInternetDate(LastModified()));
  }
  if (!FBasicRealm.empty()) {
    // A realm turns any response into a 401 challenge and replaces the body text with its own
    // page; a body stream is not dropped, but SendBody sends the text first.
    SetStatusCode(401);
    lines.SetHeader("WWW-Authenticate", "Basic realm=\"" + FBasicRealm + "\"");
    FBodyText = "<HTML><BODY><B>" + IntToStr(FStatusCode) + " Unauthorized</B></BODY></HTML>";
  }
}

void TIdHTTPResponseInfo::SendHeaders() {
  // Headers only: SomethingFollows gives false for ahNothing.
  WriteHeaders(TAfterHeaders::ahNothing);
}

// Tells whether body bytes come after the headers. For ahLength only the set length counts; for
// the body kinds a text or a non-empty stream counts; ahBodyOrPage also counts the default page
// that SendBody writes when neither exists.
bool TIdHTTPResponseInfo::SomethingFollows(TAfterHeaders AAfter) {
  switch (AAfter) {
  case TAfterHeaders::ahNothing:
    return false;
  case TAfterHeaders::ahLength:
    return ContentLength() > 0;
  case TAfterHeaders::ahBody:
  case TAfterHeaders::ahBodyOrPage:
    break;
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
  // Set before anything is written, so a second call raises even after a failed write.
  FHeadersSent = true;
  // Example: with no length set and a body text of 120 bytes, Content-Length becomes 120; with no
  // body at all it stays -1 and no header is written.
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
  // The block is collected here, whole lines only, and handed to the output buffer in one
  // write; a write that failed is not tried again.
  std::string block;
  bool written = false;
  try {
    const TIdHeaderList& lines = HeaderLines();
    // A size estimate for reserve; Set-Cookie lines are not counted, so the block may still grow.
    std::size_t size = 64 + FStatusText.size();
    for (int i = 0; i < lines.Count(); ++i) {
      size += lines.Strings(i).size() + 2;
    }
    block.reserve(size);
    block.append("HTTP/1.1 ").append(IntToStr(FStatusCode)).append(" ").append(FStatusText);
    block.append("\r\n");
    for (int i = 0; i < lines.Count(); ++i) {
      block.append(lines.Strings(i)).append("\r\n");
    }
    // Cookies go through ServerCookieText, so each TIdServerCookie with a max-age records a fresh
    // expires here; an item that is not an RFC 2109 cookie raises in CookieAt and lands in the
    // handler below.
    for (int i = 0; i < FResponseCookies.Count(); ++i) {
      const std::string cookie = FResponseCookies.CookieAt(i)->ServerCookieText();
      block.append("Set-Cookie: ").append(cookie).append("\r\n");
    }
    block.append("\r\n");
    written = true;
    out.WriteText(block);
  } catch (...) {
    // What was collected still goes out; the first error is the one reported.
    try {
      if (!written) {
        out.WriteText(block);
      }
    } catch (...) {
    }
    try {
      out.CloseOutputBuffer();
    } catch (...) {
    }
    throw;
  }
  // The buffer is told whether body bytes follow, as worked out before the write.
  out.CloseOutputBuffer(moreFollows);
}

void TIdHTTPResponseInfo::SendBody() {
  if (!FHeadersSent) {
    WriteHeaders(TAfterHeaders::ahBodyOrPage);
  }
  TIdTCPConnection& out = *FOutputConnection;
  // A text is sent in preference to a stream; with neither, a page naming the status is written,
  // such as "404 Not Found".
  if (!FBodyText.empty()) {
    out.WriteText(FBodyText);
  } else if (FBodyStream) {
    out.WriteFromStream(*FBodyStream, true, false, 0);
  } else {
    out.WriteTextLine("<HTML><BODY><B>" + IntToStr(FStatusCode) + " " + FStatusText +
                      "</B></BODY></HTML>");
  }
  // Both are cleared after sending, so a second SendBody finds neither and writes the default
  // page.
  FBodyText.clear();
  DropBodyStream();
}

void TIdHTTPResponseInfo::WriteUnsent() {
  if (!FHeadersSent) {
    WriteHeaders(TAfterHeaders::ahBody);
  }
  // Unlike SendBody, this writes no default page when the handler left no body.
  if (!FBodyText.empty() || FBodyStream) {
    SendBody();
  }
}

// ---------------------------------------------------------------------------- server

TIdCustomHTTPServer::TIdCustomHTTPServer(TComponent* AOwner) : TIdTCPServer(AOwner) {
  SetDefaultPort(80);
  FSessions = std::make_unique<TIdHTTPDefaultSessionList>(nullptr);
  FMimeTypes = std::make_unique<TIdMimeTable>(true);
}

TIdCustomHTTPServer::~TIdCustomHTTPServer() {
  // The connection threads call back into this object, so they end while it is whole; a
  // timed-out deactivation closes the remaining connections again and waits once more.
  while (Active()) {
    try {
      TIdTCPServer::SetActive(false);
    } catch (const std::exception&) {
    }
  }
  // The cleaner stops before the session list is freed, because the thread was given that list.
  StopSessionCleaner();
  FMimeTypes.reset();
  // Ends every session still in the list.
  FSessions.reset();
}

void TIdCustomHTTPServer::StopSessionCleaner() {
  // Does nothing when no cleaner was started.
  if (FSessionCleaner) {
    FSessionCleaner->SetPriority(tpNormal);
    FSessionCleaner->TerminateAndWaitFor();
    FSessionCleaner.reset();
  }
}

void TIdCustomHTTPServer::SetActive(bool AValue) {
  // While loading the base only records the value and calls back here when it applies it.
  if (IsDestroying() || IsLoading() || AValue == Active()) {
    TIdTCPServer::SetActive(AValue);
    return;
  }
  if (!AValue) {
    StopSessionCleaner();
    FSessions->DropAllSessions();
    TIdTCPServer::SetActive(false);
    return;
  }
  // A timeout of 0 turns session state off until SetSessionState sets it again, so no cleaner
  // starts and FindRequestSession looks up nothing.
  if (FSessionTimeOut != 0) {
    FSessions->SetSessionTimeout(FSessionTimeOut);
  } else {
    FSessionState = false;
  }
  // The handlers are copied at activation; a handler assigned later reaches the session list only
  // at the next activation.
  FSessions->OnSessionStart = OnSessionStart;
  FSessions->OnSessionEnd = OnSessionEnd;
  if (FSessionState) {
    FSessionCleaner.reset(CreateThread<TIdHTTPSessionCleanerThread>(FSessions.get()));
  }
  try {
    TIdTCPServer::SetActive(true);
  } catch (...) {
    // A server that failed to start keeps no cleaner running.
    StopSessionCleaner();
    throw;
  }
}

void TIdCustomHTTPServer::SetSessionState(bool AValue) {
  if (!IsLoading() && Active()) {
    throw EIdHTTPCannotSwitchSessionStateWhenActive(RSHTTPCannotSwitchSessionStateWhenActive);
  }
  FSessionState = AValue;
}

void TIdCustomHTTPServer::FireCreateSession(TIdPeerThread* AThread,
                                            TIdHTTPSessionPtr& VHTTPSession) {
  // Cleared first, so a handler that sets nothing leaves OpenSession to make its own session.
  VHTTPSession.reset();
  if (OnCreateSession) {
    OnCreateSession(AThread, VHTTPSession);
  }
}

void TIdCustomHTTPServer::FireInvalidSession(TIdPeerThread* AThread,
                                             TIdHTTPRequestInfo* ARequestInfo,
                                             TIdHTTPResponseInfo* AResponseInfo,
                                             bool& VContinueProcessing,
                                             const std::string& AInvalidSessionID) {
  if (OnInvalidSession) {
    OnInvalidSession(AThread, ARequestInfo, AResponseInfo, VContinueProcessing, AInvalidSessionID);
  }
}

void TIdCustomHTTPServer::FireCommandOther(TIdPeerThread* AThread, const std::string& asCommand,
                                           const std::string& asData,
                                           const std::string& asVersion) {
  if (OnCommandOther) {
    OnCommandOther(AThread, asCommand, asData, asVersion);
  }
}

void TIdCustomHTTPServer::FireCommandGet(TIdPeerThread* AThread, TIdHTTPRequestInfo* ARequestInfo,
                                         TIdHTTPResponseInfo* AResponseInfo) {
  if (OnCommandGet) {
    OnCommandGet(AThread, ARequestInfo, AResponseInfo);
  }
}

void TIdCustomHTTPServer::FireCreatePostStream(TIdPeerThread* AThread,
                                               std::unique_ptr<TStream>& VPostStream) {
  if (OnCreatePostStream) {
    OnCreatePostStream(AThread, VPostStream);
  }
}

std::int64_t TIdCustomHTTPServer::SendFileResponse(TIdPeerThread* AThread,
                                                   TIdHTTPResponseInfo* AResponseInfo,
                                                   const std::string& AFileName) {
  if (AResponseInfo->ContentType().empty()) {
    AResponseInfo->SetContentType(FMimeTypes->TypeForFile(AFileName));
  }
  // The length comes from the file size; with ahLength the headers announce body bytes only when
  // the file is not empty.
  AResponseInfo->SetContentLength(static_cast<std::int32_t>(FileSizeOf(AFileName)));
  AResponseInfo->WriteHeaders(TIdHTTPResponseInfo::TAfterHeaders::ahLength);
  return AThread->PeerConnection()->WriteFileContents(AFileName, false);
}

TIdHTTPSessionPtr TIdCustomHTTPServer::FindRequestSession(TIdPeerThread* AThread,
                                                          TIdHTTPRequestInfo* ARequestInfo,
                                                          bool& VContinueProcessing,
                                                          TIdHTTPResponseInfo* AResponseInfo) {
  VContinueProcessing = true;
  TIdHTTPSessionPtr session;
  if (FSessionState) {
    TIdServerCookies& cookies = ARequestInfo->RequestCookies();
    // Each cookie with the session name, case ignored, is tried in order until one matches a live
    // session for this client address. Each miss fires OnInvalidSession, which may clear
    // VContinueProcessing without ending the search.
    int index = cookies.FindCookieIndex(0, GSessionIDCookie);
    while (!session && index >= 0) {
      const std::string id = cookies.CookieAt(index)->CookieValue();
      session = FSessions->LookupSession(id, ARequestInfo->ClientAddress());
      if (!session) {
        FireInvalidSession(AThread, ARequestInfo, AResponseInfo, VContinueProcessing, id);
      }
      index = cookies.FindCookieIndex(index + 1, GSessionIDCookie);
    }
    // A new session is opened only when the search found none and no invalid-session handler
    // stopped processing.
    if (FAutoStartSession && VContinueProcessing && !session) {
      session = OpenSession(AThread, AResponseInfo, ARequestInfo);
    }
  }
  // Both records get the result, even when it is empty.
  ARequestInfo->SetCurrentSession(session);
  AResponseInfo->SetCurrentSession(session);
  return session;
}

TIdHTTPSessionPtr TIdCustomHTTPServer::OpenSession(TIdPeerThread* AThread,
                                                   TIdHTTPResponseInfo* AResponseInfo,
                                                   TIdHTTPRequestInfo* ARequestInfo) {
  // With session state off, neither a session nor a cookie is made.
  if (!FSessionState) {
    return nullptr;
  }
  TIdHTTPSessionPtr session;
  FireCreateSession(AThread, session);
  // A session made by OnCreateSession is adopted into the list; otherwise the list makes one for
  // the client address.
  if (session) {
    FSessions->AdoptSession(session);
  } else {
    session = FSessions->NewUniqueSession(ARequestInfo->ClientAddress());
  }
  TIdServerCookie* cookie = AResponseInfo->ResponseCookies().AddServerCookieItem();
  cookie->SetCookieKey(GSessionIDCookie);
  cookie->SetCookieValue(session->IdString());
  cookie->SetPathAttr("/");
  // A max-age of -1 means the server cookie records no expires, so the cookie carries no expiry
  // date.
  cookie->SetMaxAgeSeconds(-1);
  AResponseInfo->SetCurrentSession(session);
  ARequestInfo->SetCurrentSession(session);
  return session;
}

bool TIdCustomHTTPServer::ServeConnection(TIdPeerThread* AThread) {
  TIdTCPConnection& connection = *AThread->PeerConnection();
  // Without keep-alive the loop serves one request. With keep-alive, each answered response
  // decides through CloseAfterResponse, and a request passed to OnCommandOther leaves the flag as
  // it was.
  bool closeConnection = !FKeepAlive;
  try {
    do {
      ServeRequest(AThread, connection, closeConnection);
    } while (!closeConnection);
  } catch (const EIdClosedSocket&) {
    // Dropped here and once more on the way out, as every exit of the cycle drops; the
    // second drop finds nothing left to do.
    connection.DropConnection();
    connection.DropConnection();
    return true;
  } catch (const EIdSocketError& e) {
    connection.DropConnection();
    // A reset by the peer counts as a normal end of the connection; other socket errors go on to
    // the caller after the drop.
    if (e.SocketErrorCode() == Id_WSAECONNRESET) {
      return true;
    }
    throw;
  } catch (...) {
    connection.DropConnection();
    throw;
  }
  connection.DropConnection();
  return true;
}

void TIdCustomHTTPServer::ReadBody(TIdPeerThread* AThread, TIdTCPConnection& AConnection,
                                   TIdHTTPRequestInfo& ARequest) {
  std::unique_ptr<TStream> supplied;
  // A stream made by the handler replaces the local string stream and becomes the request's; the
  // local one is then unused.
  FireCreatePostStream(AThread, supplied);
  TStringStream own;
  TStream* stream = &own;
  if (supplied) {
    // The record owns the handler's stream from here on, also when reading fails.
    ARequest.SetPostedStream(std::move(supplied));
    stream = ARequest.PostedStream();
  }
  // A positive length reads exactly that many bytes, and a POST with no length header reads until
  // the connection closes; anything else, such as a GET or a length of 0, reads no body.
  if (ARequest.ContentLength() > 0) {
    AConnection.ReadToStream(*stream, ARequest.ContentLength(), false);
  } else if (ARequest.RequestMethod() == "POST" && !ARequest.LengthGiven()) {
    AConnection.ReadToStream(*stream, -1, true);
  }
  // Only a string stream fills PostedText and ParameterText; any other stream from the handler
  // keeps the body to itself.
  if (const auto* text = dynamic_cast<const TStringStream*>(stream)) {
    ARequest.SetPostedText(text->DataString());
    ARequest.SetParameterText(ARequest.PostedText());
  }
}

void TIdCustomHTTPServer::ServeRequest(TIdPeerThread* AThread, TIdTCPConnection& AConnection,
                                       bool& VCloseConnection) {
  std::string line = AConnection.ReadTextLine();
  // Example: in "GET /a?b=1 HTTP/1.1" the last space is at position 11, counted from 1, so the
  // version is "HTTP/1.1" and the rest, "GET /a?b=1", gives method GET and target "/a?b=1"; a line
  // without a space raises.
  const int lastSpace = LastTextPos(" ", line);
  if (lastSpace == 0) {
    throw EIdHTTPErrorParsingCommand(RSHTTPErrorParsingCommand);
  }
  const std::string version = line.substr(static_cast<std::size_t>(lastSpace));
  std::string target = line.substr(0, static_cast<std::size_t>(lastSpace) - 1);
  const std::string method = UpperCase(CutToken(target, " "));

  // Other methods, or any method when OnCommandGet is not set, go to OnCommandOther after the
  // request line alone: no headers or body are read, and VCloseConnection is left unchanged.
  if ((method != "GET" && method != "POST" && method != "HEAD") || !OnCommandGet) {
    FireCommandOther(AThread, method, target, version);
    return;
  }
  AnswerRequest(AThread, AConnection, std::move(line), method, std::move(target), version,
                VCloseConnection);
}

void TIdCustomHTTPServer::AnswerRequest(TIdPeerThread* AThread, TIdTCPConnection& AConnection,
                                        std::string ALine, const std::string& AMethod,
                                        std::string ATarget, const std::string& AVersion,
                                        bool& VCloseConnection) {
  TIdHTTPRequestInfo request;
  request.SetRequestLine(std::move(ALine));
  if (const TIdIOHandlerSocket* socket = AConnection.SocketHandler()) {
    request.SetClientAddress(socket->SocketBinding()->PeerAddress());
  }
  request.SetRequestMethod(AMethod);
  request.HeaderLines().Clear();
  int lineCount = 0;
  // Header lines are read up to the empty line that ends them.
  AConnection.ReadLinesUntil(&request.HeaderLines(), lineCount, "", true);
  request.ParseHeaders();

  // The body is read before the query is added, so ParameterText holds the posted text first and
  // the query after a CRLF.
  ReadBody(AThread, AConnection, request);

  std::string query = ATarget;
  ATarget = CutToken(query, "?");
  request.SetQueryString(query);
  if (!query.empty()) {
    request.SetParameterText(
        request.ParameterText().empty() ? query : request.ParameterText() + "\r\n" + query);
  }
  if (FParseParams) {
    // Form posts are decoded from ParameterText, and anything else from the query string alone;
    // the content type must match exactly after lower-casing.
    request.DecodeParameters(LowerCase(request.ContentType()) == "application/x-www-form-urlencoded"
                                 ? request.ParameterText()
                                 : request.QueryString());
  }

  TStringList cookieValues;
  request.HeaderLines().CollectValues("cookie", &cookieValues);
  for (int i = 0; i < cookieValues.Count(); ++i) {
    std::string value = cookieValues.Strings(i);
    // Each ";"-separated piece becomes its own cookie, and the rest is trimmed after each cut, so
    // "a=1; b=2" gives "a=1" and "b=2".
    while (value.find(';') != std::string::npos) {
      request.RequestCookies().AddCookieFromText(CutToken(value, ";"));
      value = Trim(value);
    }
    if (!value.empty()) {
      request.RequestCookies().AddCookieFromText(value);
    }
  }

  request.SetProtocolVersion(AVersion);

  // A "*" target is kept as it is; any other target has its path and document percent-decoded
  // while its parameters stay encoded.
  if (ATarget == "*") {
    request.SetDecodedPath("*");
  } else {
    TIdURI uri(ATarget);
    request.SetDecodedPath(TIdURI::PercentDecode(uri.PathPart()) +
                           TIdURI::PercentDecode(uri.DocumentPart()) + uri.ParamsPart());
    // A host from the target is taken only when no Host header gave one.
    if (!uri.HostPart().empty() && request.Host().empty()) {
      request.SetHost(uri.HostPart());
    }
  }

  std::string authorization = request.HeaderLines().HeaderValue("Authorization");
  request.SetHasCredentials(!authorization.empty());
  if (!authorization.empty()) {
    // Only Basic is accepted, case ignored. Any other scheme raises before a response exists, so
    // the request gets no answer and ServeConnection drops the connection.
    if (!SameText(CutToken(authorization, " "), "Basic")) {
      throw EIdHTTPUnsupportedAuthorisationScheme(RSHTTPUnsupportedAuthorisationScheme);
    }
    std::string decoded = TIdDecoder::DecodeTextOnce<TIdDecoderMIME>(authorization);
    // The decoded text splits at its first ":", so "user:pa:ss" gives user "user" and password
    // "pa:ss".
    request.SetCredentialUser(CutToken(decoded, ":"));
    request.SetCredentialPassword(decoded);
  }

  TIdHTTPResponseInfo response(&AConnection);
  response.SetCloseAfterResponse(!FKeepAlive);
  try {
    bool continueProcessing = true;
    FindRequestSession(AThread, &request, continueProcessing, &response);
    // A name made only of spaces keeps the default software name.
    if (!Trim(FServerSoftware).empty()) {
      response.SetSoftwareName(FServerSoftware);
    }
    if (continueProcessing) {
      // An exception from the handler becomes a 500 response with its message as the body, instead
      // of ending the connection.
      try {
        FireCommandGet(AThread, &request, &response);
      } catch (const std::exception& e) {
        response.SetStatusCode(500);
        response.SetBodyText(e.what());
      } catch (...) {
        response.SetStatusCode(500);
        response.SetBodyText("Unknown exception");
      }
    }
    response.WriteUnsent();
  } catch (...) {
    // Set on both paths, so a response marked to close, such as a 404, ends the connection loop
    // even when writing it failed.
    VCloseConnection = response.CloseAfterResponse();
    throw;
  }
  VCloseConnection = response.CloseAfterResponse();
}

} // namespace quillet
