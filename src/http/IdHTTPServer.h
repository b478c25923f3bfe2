#pragma once

#include "http/IdCustomHTTPServer.h"

namespace quillet {

// The HTTP server component that applications hold; every behaviour is the custom
// server's, and OnCommandGet and OnCreatePostStream are the events an application sets.
class TIdHTTPServer : public TIdCustomHTTPServer {
public:
  using TIdCustomHTTPServer::TIdCustomHTTPServer;
};

} // namespace quillet
