// Whole request cycles: the bytes a client sends, read by the HTTP server from an in-memory
// connection and answered by a page handler, the response captured. Input: a mode byte,
// then the bytes that arrive, followed by the client's close. Mode bit 0 turns sessions on
// (started automatically, used by the handler), bit 1 keeps connections alive, and the
// upper six bits are the size of the chunks the bytes arrive in (0: all at once).
#include "FuzzInput.h"
#include "connection/MemoryIOHandler.h"

#include "http/IdCustomHTTPServer.h"
#include "platform/SysUtils.h"

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

using namespace quillet;

namespace {

// Answers like the port-test page, with AText as its message.
void SendPage(TIdHTTPResponseInfo* AResponse, const std::string& AText) {
  AResponse->SetExpires(Now() - 1.0);
  AResponse->SetStatusCode(200);
  AResponse->SetContentType("text/plain");
  AResponse->SetBodyText("Orbel Quillet:\r\n" + AText + "\r\n");
  AResponse->SendBody();
}

void AnswerPage(TIdPeerThread*, TIdHTTPRequestInfo* ARequest, TIdHTTPResponseInfo* AResponse) {
  SendPage(AResponse, ARequest->DecodedPath());
}

// The page, counting the client's visits in its session.
void AnswerWithSession(TIdPeerThread*, TIdHTTPRequestInfo* ARequest,
                       TIdHTTPResponseInfo* AResponse) {
  std::string text = ARequest->DecodedPath();
  if (const TIdHTTPSessionPtr& session = ARequest->CurrentSession()) {
    std::lock_guard lock(session->Guard());
    TStringList& variables = session->Variables();
    const int visits = StrToIntDef(variables.Values("visits"), 0) + 1;
    variables.SetValues("visits", IntToStr(visits));
    variables.SetValues("path", ARequest->DecodedPath());
    variables.SetValues("user", ARequest->CredentialUser());
    text += " " + session->IdString() + " " + IntToStr(visits);
  }
  SendPage(AResponse, text);
}

struct TCycle {
  TCycle() {
    Server.SetAutoStartSession(true);
    // Session names the input can repeat in a cookie, instead of random ones.
    Server.OnCreateSession = [this](TIdPeerThread*, TIdHTTPSessionPtr& VSession) {
      VSession = std::make_shared<TIdHTTPSession>(&Server.SessionList(),
                                                  "S" + IntToStr(++SessionsMade), "");
    };
  }

  TIdCustomHTTPServer Server;
  // Never started: the cycle runs on the fuzzer's thread and only needs its connection.
  TIdPeerThread* Thread = new TIdPeerThread(true);
  int SessionsMade = 0;
};

TCycle& Cycle() {
  // Kept for the process: making a thread object per input would dominate the run.
  static TCycle* cycle = new TCycle();
  return *cycle;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  UseFixedZone();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  if (ASize < 1) {
    return 0;
  }
  const std::uint8_t mode = AData[0];
  const std::string_view bytes = InputText(AData + 1, ASize - 1);
  const bool sessions = (mode & 1) != 0;
  const std::size_t chunk = mode >> 2 == 0 ? bytes.size() : mode >> 2;

  TCycle& cycle = Cycle();
  cycle.Server.SetSessionState(sessions);
  cycle.Server.SetKeepAlive((mode & 2) != 0);
  cycle.Server.OnCommandGet = sessions ? AnswerWithSession : AnswerPage;
  cycle.SessionsMade = 0;

  // Not owned by the connection, which drops an owned handler when it ends, so that the
  // response can be read afterwards.
  auto handler = std::make_unique<TMemoryIOHandler>();
  auto connection = std::make_unique<TIdTCPServerConnection>(&cycle.Server);
  connection->SetIOHandler(handler.get());
  for (std::size_t at = 0; at < bytes.size(); at += chunk) {
    handler->AddChunk(bytes.substr(at, chunk));
  }
  // The close stays queued, so no read ever waits.
  handler->AddClose();
  cycle.Thread->SetPeerConnection(std::move(connection));

  try {
    static_cast<TIdTCPServer&>(cycle.Server).ServeConnection(cycle.Thread);
  } catch (const Exception&) {
    // What the connection's thread reports and survives; anything else escapes as a fault.
  }
  const std::string response = handler->Sent();
  if (!response.empty() && !StartsText("HTTP/1.1 ", response)) {
    std::abort();
  }

  cycle.Thread->SetPeerConnection(nullptr);
  cycle.Server.SessionList().DropAllSessions();
  return 0;
}
