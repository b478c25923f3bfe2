#pragma once

#include "connection/IdIOHandlerSocket.h"
#include "connection/IdServerIOHandlerSocket.h"
#include "socket/IdSocketHandle.h"

#include <gtest/gtest.h>

#include <memory>

namespace quillet {

// A listening socket on 127.0.0.1 at a port of the system's choosing, a server I/O
// handler (which also keeps the socket stack alive) and a client socket.
class LoopbackFixture : public ::testing::Test {
protected:
  LoopbackFixture() {
    FListener.SetIP("127.0.0.1");
    FListener.OpenSocket();
    FListener.BindToAddress();
    FListener.StartListening(16);
  }

  void ConnectClient() {
    FClient.OpenSocket();
    FClient.SetPeerAddress("127.0.0.1", FListener.Port());
    ASSERT_EQ(FClient.ConnectToPeer(), 0);
  }

  // Connects the client and accepts it without a listener thread.
  std::unique_ptr<TIdIOHandlerSocket> Accept() {
    ConnectClient();
    std::unique_ptr<TIdIOHandler> handler = FServer.AcceptConnection(FListener.SocketId(), nullptr);
    return std::unique_ptr<TIdIOHandlerSocket>(
        dynamic_cast<TIdIOHandlerSocket*>(handler.release()));
  }

  TIdServerIOHandlerSocket FServer;
  TIdSocketHandle FListener;
  TIdSocketHandle FClient;
};

} // namespace quillet
