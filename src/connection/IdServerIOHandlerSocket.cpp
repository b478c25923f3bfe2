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
  // A client that reset before it was taken is its own affair: pass it over and wait for
  // the next, rather than fail the accept and pause the listener for everyone.
  for (;;) {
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
    try {
      if (!handler->SocketBinding()->AcceptInto(AListener)) {
        return nullptr;
      }
      return handler;
    } catch (const EIdSocketError& e) {
      if (e.SocketErrorCode() != Id_WSAENOTCONN && e.SocketErrorCode() != Id_WSAECONNABORTED) {
        throw;
      }
    }
  }
}

} // namespace quillet
