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
    do {
      if (AThread->IsStopped()) {
        return nullptr;
      }
    } while (!TIdSocketHandle::WaitHandleReadable(AListener, kAcceptSliceMs));
  }
  if (!handler->SocketBinding()->AcceptInto(AListener)) {
    return nullptr;
  }
  return handler;
}

} // namespace quillet
