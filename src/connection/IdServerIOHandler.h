#pragma once

#include "connection/IdIOHandler.h"
#include "core/IdThread.h"
#include "socket/IdStack.h"

#include <memory>

namespace quillet {

// Produces the transport of each connection that a listener thread accepts.
class TIdServerIOHandler : public TIdComponent {
public:
  explicit TIdServerIOHandler(TComponent* AOwner = nullptr) : TIdComponent(AOwner) {}

  // Called once by the server at activation.
  virtual void PrepareListening() {}
  // A ready transport for the next connection on AListener, or none. The base has none.
  virtual std::unique_ptr<TIdIOHandler> AcceptConnection(TIdStackSocketHandle /*AListener*/,
                                                         TIdThread* /*AThread*/) {
    return nullptr;
  }
};

} // namespace quillet
