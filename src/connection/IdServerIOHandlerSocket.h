#pragma once

#include "connection/IdServerIOHandler.h"

namespace quillet {

// Accepts connections into socket transports.
class TIdServerIOHandlerSocket : public TIdServerIOHandler {
public:
  using TIdServerIOHandler::TIdServerIOHandler;

  // With a thread, waits in 100 ms slices and answers none once the thread is stopped;
  // without one, blocks in the accept. Answers none when the listening socket was closed
  // meanwhile.
  std::unique_ptr<TIdIOHandler> AcceptConnection(TIdStackSocketHandle AListener,
                                                 TIdThread* AThread) override;
};

} // namespace quillet
