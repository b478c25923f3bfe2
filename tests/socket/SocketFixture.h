#pragma once

#include "socket/IdSocketHandle.h"
#include "socket/IdStack.h"
#include "socket/IdStackBSD.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace quillet {

// A BSD stack that counts the descriptors it closes.
class TCountingStack : public TIdStackBSD {
public:
  int SockClose(TIdStackSocketHandle ASocket) override {
    ++Closes;
    return TIdStackBSD::SockClose(ASocket);
  }
  std::atomic<int> Closes{0};
};

// Gives each test its own stack, as the first component would, and takes it away after.
class StackFixture : public ::testing::Test {
protected:
  void SetUp() override {
    auto stack = std::make_unique<TCountingStack>();
    FStack = stack.get();
    SocketStack = std::move(stack);
  }
  void TearDown() override { SocketStack.reset(); }

  // A listening socket on 127.0.0.1 at a port of the system's choosing.
  static void Listen(TIdSocketHandle& VHandle) {
    VHandle.SetIP("127.0.0.1");
    VHandle.OpenSocket();
    VHandle.BindToAddress();
    VHandle.StartListening(16);
  }
  // Connects VClient to the listener and accepts the connection into VServer.
  static void Connect(TIdSocketHandle& AListener, TIdSocketHandle& VClient,
                      TIdSocketHandle& VServer) {
    VClient.OpenSocket();
    VClient.SetPeerAddress("127.0.0.1", AListener.Port());
    ASSERT_EQ(0, VClient.ConnectToPeer());
    ASSERT_TRUE(VServer.AcceptInto(AListener.SocketId()));
  }

  TCountingStack* FStack = nullptr;
};

} // namespace quillet
