#pragma once

#include "connection/IdTCPConnection.h"
#include "http/IdCookie.h"
#include "http/IdHTTPHeaderInfo.h"
#include "http/IdHTTPSession.h"
#include "platform/Stream.h"
#include "platform/StringList.h"
#include "protocol/IdException.h"
#include "protocol/IdMimeTable.h"
#include "tcp/IdTCPServer.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace quillet {

QUILLET_EXCEPTION(EIdHTTPServerError, EIdException);
QUILLET_EXCEPTION(EIdHTTPHeaderAlreadyWritten, EIdHTTPServerError);
QUILLET_EXCEPTION(EIdHTTPErrorParsingCommand, EIdHTTPServerError);
QUILLET_EXCEPTION(EIdHTTPUnsupportedAuthorisationScheme, EIdHTTPServerError);
QUILLET_EXCEPTION(EIdHTTPCannotSwitchSessionStateWhenActive, EIdHTTPServerError);

inline constexpr const char* RSHTTPHeaderAlreadyWritten = "Header has already been written.";
inline constexpr const char* RSHTTPErrorParsingCommand = "Error in parsing command.";
inline constexpr const char* RSHTTPUnsupportedAuthorisationScheme =
    "Unsupported authorization scheme.";
inline constexpr const char* RSHTTPCannotSwitchSessionStateWhenActive =
    "Cannot change session state when the server is active.";

// The reason phrase of a status code; "Unknown Response Code" for codes without one.
std::string_view HTTPStatusText(int AStatusCode);

class TIdCustomHTTPServer;

// One request as the server read it.
class TIdHTTPRequestInfo : public TIdRequestHeaderInfo {
public:
  TIdHTTPRequestInfo();

  // Parameters := the '&'-separated items of AText (up to a zero byte), each
  // percent-decoded.
  void DecodeParameters(std::string_view AText);

  bool HasCredentials() const { return FHasCredentials; }
  void SetHasCredentials(bool AValue) { FHasCredentials = AValue; }
  TIdServerCookies& RequestCookies() { return FRequestCookies; }
  TStringList& Parameters() { return FParameters; }
  // The stream the body was read into, when a post-stream handler supplied it; owned.
  TStream* PostedStream() const { return FPostedStream.get(); }
  void SetPostedStream(std::unique_ptr<TStream> AValue) { FPostedStream = std::move(AValue); }
  const std::string& RequestLine() const { return FRequestLine; }
  void SetRequestLine(std::string AValue) { FRequestLine = std::move(AValue); }
  const std::string& ClientAddress() const { return FClientAddress; }
  void SetClientAddress(std::string AValue) { FClientAddress = std::move(AValue); }
  const TIdHTTPSessionPtr& CurrentSession() const { return FCurrentSession; }
  void SetCurrentSession(TIdHTTPSessionPtr AValue) { FCurrentSession = std::move(AValue); }
  const std::string& DecodedPath() const { return FDecodedPath; }
  void SetDecodedPath(std::string AValue) { FDecodedPath = std::move(AValue); }
  const std::string& RequestMethod() const { return FRequestMethod; }
  void SetRequestMethod(std::string AValue) { FRequestMethod = std::move(AValue); }
  const std::string& ProtocolVersion() const { return FProtocolVersion; }
  void SetProtocolVersion(std::string AValue) { FProtocolVersion = std::move(AValue); }
  const std::string& CredentialUser() const { return FCredentialUser; }
  void SetCredentialUser(std::string AValue) { FCredentialUser = std::move(AValue); }
  const std::string& CredentialPassword() const { return FCredentialPassword; }
  void SetCredentialPassword(std::string AValue) { FCredentialPassword = std::move(AValue); }
  const std::string& ParameterText() const { return FParameterText; }
  void SetParameterText(std::string AValue) { FParameterText = std::move(AValue); }
  const std::string& QueryString() const { return FQueryString; }
  void SetQueryString(std::string AValue) { FQueryString = std::move(AValue); }
  const std::string& PostedText() const { return FPostedText; }
  void SetPostedText(std::string AValue) { FPostedText = std::move(AValue); }

private:
  bool FHasCredentials = false;
  TIdServerCookies FRequestCookies{this};
  TStringList FParameters;
  std::unique_ptr<TStream> FPostedStream;
  std::string FRequestLine;
  std::string FClientAddress;
  TIdHTTPSessionPtr FCurrentSession;
  std::string FDecodedPath;
  std::string FRequestMethod;
  std::string FProtocolVersion;
  std::string FCredentialUser;
  std::string FCredentialPassword;
  std::string FParameterText;
  std::string FQueryString;
  std::string FPostedText;
};

// The answer to one request: the handler fills it and may write it itself; the server
// writes whatever is left.
class TIdHTTPResponseInfo : public TIdResponseHeaderInfo {
public:
  // AConnection is not owned.
  explicit TIdHTTPResponseInfo(TIdTCPConnection* AConnection);
  ~TIdHTTPResponseInfo() override;

  void BuildHeaders() override;
  // Writes the status line and the header block in one send. Raises
  // EIdHTTPHeaderAlreadyWritten when they were written before.
  void SendHeaders();
  // Writes the headers when not yet written, then the body: BodyText, else BodyStream
  // from its beginning, else a small HTML page with the status.
  void SendBody();
  // Frees BodyStream when owned; forgets it in any case.
  void DropBodyStream();

  const std::string& BasicRealm() const { return FBasicRealm; }
  void SetBasicRealm(std::string AValue) { FBasicRealm = std::move(AValue); }
  TIdTCPConnection* OutputConnection() const { return FOutputConnection; }
  int StatusCode() const { return FStatusCode; }
  // Also sets StatusText; 404 also sets CloseAfterResponse.
  void SetStatusCode(int AValue);
  TIdServerCookies& ResponseCookies() { return FResponseCookies; }
  TStream* BodyStream() const { return FBodyStream; }
  // Drops the stream held before, unless it is the same one. Owned when OwnsBodyStream.
  void SetBodyStream(TStream* AValue);
  const std::string& BodyText() const { return FBodyText; }
  void SetBodyText(std::string AValue) { FBodyText = std::move(AValue); }
  bool CloseAfterResponse() const { return FCloseAfterResponse; }
  // Also sets Connection to "close" or "keep-alive".
  void SetCloseAfterResponse(bool AValue);
  bool OwnsBodyStream() const { return FOwnsBodyStream; }
  void SetOwnsBodyStream(bool AValue) { FOwnsBodyStream = AValue; }
  bool HeadersSent() const { return FHeadersSent; }
  const std::string& StatusText() const { return FStatusText; }
  void SetStatusText(std::string AValue) { FStatusText = std::move(AValue); }
  const TIdHTTPSessionPtr& CurrentSession() const { return FCurrentSession; }
  void SetCurrentSession(TIdHTTPSessionPtr AValue) { FCurrentSession = std::move(AValue); }
  const std::string& SoftwareName() const { return FSoftwareName; }
  void SetSoftwareName(std::string AValue) { FSoftwareName = std::move(AValue); }

private:
  friend class TIdCustomHTTPServer;

  // What the caller writes right after the header block. When that is at least one
  // byte, the header block goes out with "more follows", so that it leaves together with
  // the body instead of waiting for the client's acknowledgement.
  enum class TAfterHeaders {
    ahNothing,    // the caller may write nothing
    ahBody,       // the body, when there is one
    ahBodyOrPage, // the body, or the automatic page when there is none
    ahLength      // ContentLength bytes
  };
  void WriteHeaders(TAfterHeaders AAfter);
  // Writes what the handler left unwritten: the headers, then the body if there is one.
  void WriteUnsent();
  bool SomethingFollows(TAfterHeaders AAfter);

  std::string FBasicRealm;
  TIdTCPConnection* FOutputConnection; // not owned
  int FStatusCode = 0;
  TIdServerCookies FResponseCookies{this};
  TStream* FBodyStream = nullptr; // owned when FOwnsBodyStream
  std::string FBodyText;
  bool FCloseAfterResponse = false;
  bool FOwnsBodyStream = true;
  bool FHeadersSent = false;
  std::string FStatusText;
  TIdHTTPSessionPtr FCurrentSession;
  std::string FSoftwareName;
};

using TIdHTTPGetEvent = std::function<void(TIdPeerThread* AThread, TIdHTTPRequestInfo* ARequestInfo,
                                           TIdHTTPResponseInfo* AResponseInfo)>;
using TIdHTTPOtherEvent =
    std::function<void(TIdPeerThread* Thread, const std::string& asCommand,
                       const std::string& asData, const std::string& asVersion)>;
// The handler may supply the stream a request body is read into; the request record owns it.
using TOnCreatePostStream =
    std::function<void(TIdPeerThread* ASender, std::unique_ptr<TStream>& VPostStream)>;
// The handler may supply a session instead of the default one.
using TOnCreateSession =
    std::function<void(TIdPeerThread* ASender, TIdHTTPSessionPtr& VHTTPSession)>;
using TIdHTTPInvalidSessionEvent = std::function<void(
    TIdPeerThread* Thread, TIdHTTPRequestInfo* ARequestInfo, TIdHTTPResponseInfo* AResponseInfo,
    bool& VContinueProcessing, const std::string& AInvalidSessionID)>;

// The HTTP/1.1 server: reads requests on each connection's thread, hands them to
// OnCommandGet with a response record, and writes what the handler left in it.
class TIdCustomHTTPServer : public TIdTCPServer {
public:
  explicit TIdCustomHTTPServer(TComponent* AOwner = nullptr);
  ~TIdCustomHTTPServer() override;

  // Prepares sessions before listening starts and ends them before listening stops.
  void SetActive(bool AValue) override;

  bool KeepAlive() const { return FKeepAlive; }
  void SetKeepAlive(bool AValue) { FKeepAlive = AValue; }
  bool ParseParams() const { return FParseParams; }
  void SetParseParams(bool AValue) { FParseParams = AValue; }
  const std::string& ServerSoftware() const { return FServerSoftware; }
  void SetServerSoftware(std::string AValue) { FServerSoftware = std::move(AValue); }
  bool SessionState() const { return FSessionState; }
  // Raises EIdHTTPCannotSwitchSessionStateWhenActive while active.
  void SetSessionState(bool AValue);
  // Milliseconds of idleness after which a session ends; 0 turns sessions off.
  int SessionTimeOut() const { return FSessionTimeOut; }
  void SetSessionTimeOut(int AValue) { FSessionTimeOut = AValue; }
  bool AutoStartSession() const { return FAutoStartSession; }
  void SetAutoStartSession(bool AValue) { FAutoStartSession = AValue; }
  TIdHTTPCustomSessionList& SessionList() { return *FSessions; }

  // Every event runs on the connection's thread (OnSessionEnd: see the session list).
  TIdHTTPGetEvent OnCommandGet;
  TIdHTTPOtherEvent OnCommandOther;
  TOnCreatePostStream OnCreatePostStream;
  TOnCreateSession OnCreateSession;
  TIdHTTPInvalidSessionEvent OnInvalidSession;
  // Reach the session list at the next activation.
  TOnSessionStartEvent OnSessionStart;
  TOnSessionEndEvent OnSessionEnd;

  // Writes the headers, then the file; answers the bytes written. The content type comes
  // from the file name when the handler emptied it.
  virtual std::int64_t SendFileResponse(TIdPeerThread* AThread, TIdHTTPResponseInfo* AResponseInfo,
                                        const std::string& AFileName);
  // The session named by the request's session cookies, or a new one when AutoStartSession
  // asks for it; none with sessions off. Sets CurrentSession of both records.
  TIdHTTPSessionPtr FindRequestSession(TIdPeerThread* AThread, TIdHTTPRequestInfo* ARequestInfo,
                                       bool& VContinueProcessing,
                                       TIdHTTPResponseInfo* AResponseInfo);
  // Starts a session for the request and adds its cookie to the response; none with
  // sessions off.
  TIdHTTPSessionPtr OpenSession(TIdPeerThread* AThread, TIdHTTPResponseInfo* AResponseInfo,
                                TIdHTTPRequestInfo* ARequestInfo);

protected:
  bool ServeConnection(TIdPeerThread* AThread) override;

  virtual void FireCreateSession(TIdPeerThread* AThread, TIdHTTPSessionPtr& VHTTPSession);
  virtual void FireInvalidSession(TIdPeerThread* AThread, TIdHTTPRequestInfo* ARequestInfo,
                                  TIdHTTPResponseInfo* AResponseInfo, bool& VContinueProcessing,
                                  const std::string& AInvalidSessionID);
  virtual void FireCommandOther(TIdPeerThread* AThread, const std::string& asCommand,
                                const std::string& asData, const std::string& asVersion);
  virtual void FireCommandGet(TIdPeerThread* AThread, TIdHTTPRequestInfo* ARequestInfo,
                              TIdHTTPResponseInfo* AResponseInfo);
  virtual void FireCreatePostStream(TIdPeerThread* AThread, std::unique_ptr<TStream>& VPostStream);

private:
  // Reads and answers one request; VCloseConnection is the close flag of the cycle.
  void ServeRequest(TIdPeerThread* AThread, TIdTCPConnection& AConnection, bool& VCloseConnection);
  // The rest of ServeRequest once its request line is in. The records live in this frame,
  // never inlined: a thread waiting for a request line then touches no stack for them,
  // which keeps an idle connection's resident memory down.
  [[gnu::noinline]] void AnswerRequest(TIdPeerThread* AThread, TIdTCPConnection& AConnection,
                                       std::string ALine, const std::string& AMethod,
                                       std::string ATarget, const std::string& AVersion,
                                       bool& VCloseConnection);
  void ReadBody(TIdPeerThread* AThread, TIdTCPConnection& AConnection,
                TIdHTTPRequestInfo& ARequest);
  void StopSessionCleaner();

  bool FKeepAlive = false;
  bool FParseParams = true;
  std::string FServerSoftware;
  bool FSessionState = false;
  int FSessionTimeOut = 0;
  bool FAutoStartSession = false;
  std::unique_ptr<TIdMimeTable> FMimeTypes;
  std::unique_ptr<TIdHTTPDefaultSessionList> FSessions;
  TThreadPtr<TIdHTTPSessionCleanerThread> FSessionCleaner;
};

} // namespace quillet
