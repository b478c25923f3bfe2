#include "connection/IdServerIOHandlerSocket.h"

#include "connection/IdIOHandlerSocket.h"

namespace quillet {

namespace {
// How often a waiting listener looks at its thread's stop request.
constexpr int kAcceptSliceMs = 100;
} // namespace

std::unique_ptr<TIdIOHandler>
TIdServerIOHandlerSocket::AcceptConnection(TIdStackSocketHandle AListener, TIdThread* AThread) {
  auto handler = std::make_unique<TIdIOHandlerSocket>();
  handler->OpenChannel();
  if (AThread) {
    int ready = 0;
    do {
      if (AThread->IsStopped()) {
        return nullptr;
      }
      // A failed wait means the listening socket was closed meanwhile; the accept then
      // answers none instead of the loop waiting on a dead socket until the stop.
      TIdSocketHandleList listener{AListener};
      ready = SocketStack->SockSelect(&listener, nullptr, nullptr, kAcceptSliceMs);
    } while (ready == 0);
  }
  if (!handler->SocketBinding()->AcceptInto(AListener)) {
    return nullptr;
  }
  return handler;
}

} // namespace quillet
