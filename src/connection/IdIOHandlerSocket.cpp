#include "connection/IdIOHandlerSocket.h"

#include <sys/socket.h>

namespace quillet {

void TIdIOHandlerSocket::CloseChannel() {
  if (FSocketBinding) {
    FSocketBinding->ReleaseSocket();
  }
}

bool TIdIOHandlerSocket::IsOpen() {
  return FSocketBinding && FSocketBinding->HasSocket();
}

void TIdIOHandlerSocket::OpenChannel() {
  FReceived = false;
  if (FSocketBinding) {
    FSocketBinding->ResetHandle(true);
  } else {
    FSocketBinding = std::make_unique<TIdSocketHandle>(nullptr);
  }
}

bool TIdIOHandlerSocket::CanRead(int ATimeout) {
  if (!FSocketBinding) {
    throw EIdConnClosedGracefully(RSConnectionClosedGracefully);
  }
  // Without a time limit the receive that follows waits by itself (and wakes as a wait
  // would when the socket is released): a wait first would only cost a system call. Not
  // before the first receive: the connection makes its receive space only after this
  // wait, and an idle connection should hold none.
  if (ATimeout == IdTimeoutInfinite && FReceived && FSocketBinding->HasSocket()) {
    return true;
  }
  return FSocketBinding->WaitReadable(ATimeout);
}

int TIdIOHandlerSocket::RecvChunk(void* ABuffer, int ALength) {
  if (!IsOpen()) {
    throw EIdClosedSocket(RSDisconnected);
  }
  const int received = FSocketBinding->ReceiveBytes(ABuffer, ALength, 0);
  FReceived = FReceived || received > 0;
  return received;
}

int TIdIOHandlerSocket::SendChunk(const void* ABuffer, int ALength) {
  if (!IsOpen()) {
    throw EIdClosedSocket(RSDisconnected);
  }
  return FSocketBinding->SendBytes(ABuffer, ALength, 0);
}

int TIdIOHandlerSocket::SendChunkMore(const void* ABuffer, int ALength) {
  if (!IsOpen()) {
    throw EIdClosedSocket(RSDisconnected);
  }
  return FSocketBinding->SendBytes(ABuffer, ALength, MSG_MORE);
}

} // namespace quillet
