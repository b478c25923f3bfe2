/*
 * Checks how the server I/O handler accepts connections over loopback. An accepted handler is
 * open, knows the client's address and port, and works under a TIdTCPConnection until the client
 * closes. TAcceptOnceThread runs one accept on a TIdThread and records whether it returned and
 * whether it got a handler. Its tests check these cases: a pending client is accepted; StopCycles
 * ends a waiting accept within about one 100 ms slice with no handler and no fatal error; closing
 * the listening socket does the same; a client that resets before it is accepted is skipped for
 * the next one.
 */
#include "LoopbackFixture.h"

#include "connection/IdTCPConnection.h"
#include "core/IdThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <sys/socket.h>
#include <thread>

namespace quillet {
namespace {

using Clock = std::chrono::steady_clock;

// A listener thread that accepts once and then ends.
class TAcceptOnceThread : public TIdThread {
public:
  TAcceptOnceThread(TIdServerIOHandler* AServer, TIdStackSocketHandle AListener)
      : FServer(AServer), FListener(AListener) {}

  // Written by the thread and polled by the test thread, so both are atomic.
  std::atomic<bool> Returned{false};
  std::atomic<bool> Accepted{false};

protected:
  // One accept per thread: the result is recorded, Returned is set, then StopCycles ends the loop
  // after this cycle.
  void Cycle() override {
    // Passing the thread lets the accept react to StopCycles. The accepted handler is released at
    // once, because only its presence counts.
    Accepted = FServer->AcceptConnection(FListener, this) != nullptr;
    Returned = true;
    StopCycles();
  }

private:
  TIdServerIOHandler* FServer;
  TIdStackSocketHandle FListener;
};

// Waits (boundedly) for the thread's accept to return; answers the time it took.
std::chrono::milliseconds WaitForReturn(const TAcceptOnceThread& AThread, Clock::time_point AFrom) {
  // Returns the elapsed time even when the accept never returned, so callers must check Returned
  // as well.
  const auto limit = AFrom + std::chrono::seconds(5);
  while (!AThread.Returned && Clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - AFrom);
}

class IdServerIOHandlerSocket : public LoopbackFixture {};

TEST_F(IdServerIOHandlerSocket, AcceptsIntoAnOpenSocketTransport) {
  std::unique_ptr<TIdIOHandlerSocket> handler = Accept();
  ASSERT_NE(handler, nullptr);
  EXPECT_TRUE(handler->IsOpen());
  EXPECT_EQ(handler->SocketBinding()->PeerAddress(), "127.0.0.1");
  EXPECT_EQ(handler->SocketBinding()->PeerPortNumber(), FClient.Port());

  TIdTCPConnection conn;
  conn.SetIOHandler(handler.release());
  conn.SetOwnsIOHandler(true);
  EXPECT_NE(conn.SocketHandler(), nullptr);
  const std::string request = "GET / HTTP/1.0\r\n";
  ASSERT_EQ(FClient.SendBytes(request.data(), static_cast<int>(request.size())),
            static_cast<int>(request.size()));
  EXPECT_EQ(conn.ReadTextLine(), "GET / HTTP/1.0");
  conn.WriteTextLine("hi");
  char reply[8] = {};
  // The reply line arrives with a CR LF, 4 bytes in all.
  EXPECT_EQ(FClient.ReceiveBytes(reply, sizeof(reply)), 4);
  EXPECT_EQ(std::string(reply, 4), "hi\r\n");

  FClient.ReleaseSocket();
  // Once the client closes, the next read raises a graceful close and the connection reports
  // itself disconnected.
  EXPECT_THROW(conn.ReadTextLine(), EIdConnClosedGracefully);
  EXPECT_FALSE(conn.IsConnected());
}

TEST_F(IdServerIOHandlerSocket, ListenerThreadAcceptsAPendingConnection) {
  // The client connects before the thread starts, so the accept finds it waiting.
  ConnectClient();
  TThreadPtr<TAcceptOnceThread> thread(
      CreateThread<TAcceptOnceThread>(&FServer, FListener.SocketId()));
  thread->StartCycles();
  WaitForReturn(*thread, Clock::now());
  EXPECT_TRUE(thread->Accepted);
}

TEST_F(IdServerIOHandlerSocket, StoppedListenerGetsNoneWithinASlice) {
  TThreadPtr<TAcceptOnceThread> thread(
      CreateThread<TAcceptOnceThread>(&FServer, FListener.SocketId()));
  thread->StartCycles();
  // With no client, the accept should still be waiting after 150 ms.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_FALSE(thread->Returned);
  const auto stopped = Clock::now();
  thread->StopCycles();
  const auto took = WaitForReturn(*thread, stopped);
  EXPECT_TRUE(thread->Returned);
  EXPECT_FALSE(thread->Accepted);
  EXPECT_LT(took.count(), 1000) << "about one 100 ms slice";
  // An empty fatal class means the thread ended without an exception.
  EXPECT_TRUE(thread->FatalClass().empty()) << thread->FatalMessage();
}

TEST_F(IdServerIOHandlerSocket, ClosingTheListeningSocketGivesNoneWithoutRaising) {
  TThreadPtr<TAcceptOnceThread> thread(
      CreateThread<TAcceptOnceThread>(&FServer, FListener.SocketId()));
  thread->StartCycles();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const auto closed = Clock::now();
  // Closing the listener from the test thread while the accept waits; it must return no handler
  // instead of raising.
  FListener.ReleaseSocket();
  const auto took = WaitForReturn(*thread, closed);
  EXPECT_TRUE(thread->Returned);
  EXPECT_FALSE(thread->Accepted);
  EXPECT_LT(took.count(), 1000);
  EXPECT_TRUE(thread->FatalClass().empty()) << thread->FatalMessage();
}

// A client that resets before it is taken is passed over for the next one, not raised as a
// failure to accept (which would pause the listener).
TEST_F(IdServerIOHandlerSocket, ConnectionResetBeforeAcceptIsPassedOver) {
  // This client connects, then resets through SO_LINGER with a zero time-out before the server
  // accepts it.
  TIdSocketHandle gone;
  gone.OpenSocket();
  gone.SetPeerAddress("127.0.0.1", FListener.Port());
  ASSERT_EQ(gone.ConnectToPeer(), 0);
  const linger reset{1, 0};
  gone.SetOption(SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
  gone.ReleaseSocket();
  // A second, healthy client queues behind the reset one.
  ConnectClient();

  // A null thread: a plain accept call with no thread to stop it.
  std::unique_ptr<TIdIOHandler> handler = FServer.AcceptConnection(FListener.SocketId(), nullptr);
  auto* accepted = dynamic_cast<TIdIOHandlerSocket*>(handler.get());
  ASSERT_NE(accepted, nullptr);
  // The port shows the accepted handler is the second client, not the reset one.
  EXPECT_EQ(accepted->SocketBinding()->PeerPortNumber(), FClient.Port());
}

} // namespace
} // namespace quillet
