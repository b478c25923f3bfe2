#pragma once

#include "connection/IdIOHandler.h"
#include "socket/IdSocketHandle.h"

#include <memory>

namespace quillet {

// The transport over one socket handle.
class TIdIOHandlerSocket : public TIdIOHandler {
public:
  explicit TIdIOHandlerSocket(TComponent* AOwner = nullptr) : TIdIOHandler(AOwner) {}

  void CloseChannel() override;
  bool IsOpen() override;
  // Gives the handler an empty socket handle (a new one, or its own one reset).
  void OpenChannel() override;
  // Raises EIdConnClosedGracefully when the handle holds no socket.
  bool CanRead(int ATimeout) override;
  int RecvChunk(void* ABuffer, int ALength) override;
  int SendChunk(const void* ABuffer, int ALength) override;
  // Sends with MSG_MORE.
  int SendChunkMore(const void* ABuffer, int ALength) override;

  // The socket handle; none until OpenChannel.
  TIdSocketHandle* SocketBinding() const { return FSocketBinding.get(); }

private:
  // Freeing the handle releases its socket.
  std::unique_ptr<TIdSocketHandle> FSocketBinding;
  // Something was received on this handler's socket.
  bool FReceived = false;
};

} // namespace quillet
