#pragma once

#include "core/IdComponent.h"
#include "socket/IdException.h"

namespace quillet {

// A receive or send on a transport that was closed.
QUILLET_EXCEPTION(EIdClosedSocket, EIdException);

inline constexpr const char* RSDisconnected = "Disconnected.";

// The transport under a connection: waits for data, receives, sends, opens and closes.
class TIdIOHandler : public TIdComponent {
public:
  explicit TIdIOHandler(TComponent* AOwner = nullptr) : TIdComponent(AOwner) {}

  // Called once by the peer thread before it serves an accepted connection.
  virtual void AfterAccepted() {}
  // Closes the transport for good; later receives and sends raise EIdClosedSocket.
  // May run on another thread than the one that reads and writes. A transport closes
  // itself in its own destructor.
  virtual void CloseChannel() {}
  virtual bool IsOpen() = 0;
  virtual void OpenChannel() {}
  // True when data, or the peer's close, can be received within ATimeout ms
  // (IdTimeoutInfinite: no limit); false when the time ran out.
  virtual bool CanRead(int ATimeout) = 0;
  // The byte count received (at most ALength), 0 when the peer has closed, -1 on failure
  // with the calling thread's last socket error set.
  virtual int RecvChunk(void* ABuffer, int ALength) = 0;
  // The byte count accepted (may be fewer than ALength), 0, or -1 on failure.
  virtual int SendChunk(const void* ABuffer, int ALength) = 0;
  // As SendChunk, with the hint that more bytes follow at once: a transport may hold these
  // back to leave with the next send instead of waiting for the peer's acknowledgement.
  virtual int SendChunkMore(const void* ABuffer, int ALength) {
    return SendChunk(ABuffer, ALength);
  }
};

} // namespace quillet
