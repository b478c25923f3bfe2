/*
 * Checks TIdIOHandlerSocket over a loopback pair from LoopbackFixture. Once closed, a send or
 * receive raises EIdClosedSocket and CanRead raises EIdConnClosedGracefully, while the peer sees a
 * single orderly close. A DropSocket from another thread must end a blocked read within a second.
 * A peer reset during writes must show up as EIdSocketError with the same codes the connection
 * tests map from ECONNRESET, ECONNABORTED and ESHUTDOWN, and must leave the transport closed, not
 * raise SIGPIPE.
 */
#include "LoopbackFixture.h"

#include "connection/IdTCPConnection.h"
#include "socket/IdStackBSD.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <sys/socket.h>
#include <thread>

namespace quillet {
namespace {

using Clock = std::chrono::steady_clock;

class IdIOHandlerSocket : public LoopbackFixture {};

TEST_F(IdIOHandlerSocket, ClosedTransportRaisesDisconnected) {
  std::unique_ptr<TIdIOHandlerSocket> handler = Accept();
  ASSERT_NE(handler, nullptr);
  handler->CloseChannel();
  // A second close must do nothing and raise nothing.
  handler->CloseChannel();
  EXPECT_FALSE(handler->IsOpen());
  char byte = 'x';
  for (bool send : {false, true}) {
    try {
      if (send) {
        handler->SendChunk(&byte, 1);
      } else {
        handler->RecvChunk(&byte, 1);
      }
      ADD_FAILURE() << "no exception";
    } catch (const EIdClosedSocket& e) {
      EXPECT_STREQ(e.what(), "Disconnected.");
    }
  }
  EXPECT_THROW(handler->CanRead(0), EIdConnClosedGracefully);
  // The peer sees one orderly close.
  char buffer[4];
  // Zero from a receive is the peer's end-of-stream, sent once despite the two closes.
  EXPECT_EQ(FClient.ReceiveBytes(buffer, sizeof(buffer)), 0);
}

// A server's deactivation drops the socket of a connection whose thread waits in a read
// without a time-out: the read ends at once with an error.
TEST_F(IdIOHandlerSocket, DropSocketFromAnotherThreadWakesABlockedReader) {
  TIdTCPConnection conn;
  conn.SetIOHandler(Accept().release());
  conn.SetOwnsIOHandler(true);
  std::atomic<bool> reading{false};
  std::atomic<bool> woke{false};
  std::string error;
  std::thread reader([&] {
    reading = true;
    try {
      conn.ReadTextLine();
    } catch (const EIdException& e) {
      error = e.ClassName();
    }
    woke = true;
  });
  // Wait until the thread has started, then give it time to block inside ReadTextLine.
  while (!reading) {
    std::this_thread::yield();
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const auto dropped = Clock::now();
  conn.DropSocket();
  // The 5 s bound stops a reader that never wakes from hanging the test.
  const auto limit = dropped + std::chrono::seconds(5);
  while (!woke && Clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const auto took =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - dropped).count();
  ASSERT_TRUE(woke) << "the reader still waits";
  reader.join();
  EXPECT_LT(took, 1000);
  // Any of the three errors shows that the read ended instead of waiting.
  EXPECT_TRUE(error == "EIdConnClosedGracefully" || error == "EIdClosedSocket" ||
              error == "EIdSocketError")
      << error;
}

// A peer that resets the connection: the write raises the socket error, never SIGPIPE.
TEST_F(IdIOHandlerSocket, PeerResetDuringWritesRaisesASocketError) {
  TIdTCPConnection conn;
  conn.SetIOHandler(Accept().release());
  conn.SetOwnsIOHandler(true);
  // SO_LINGER on with a zero time-out makes the close send a reset instead of an orderly close.
  const linger reset{1, 0};
  FClient.SetOption(SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
  FClient.ReleaseSocket();

  const std::string block(65536, 'x');
  int code = 0;
  // The first writes can still fit in kernel buffers before the reset arrives, so the test keeps
  // writing 64 KiB blocks, up to 200 of them, until one raises.
  for (int i = 0; i < 200 && code == 0; ++i) {
    try {
      conn.WriteText(block);
    } catch (const EIdSocketError& e) {
      code = e.SocketErrorCode();
    }
  }
  EXPECT_TRUE(code == 10054 || code == 10053 || code == 10058) << code;
  EXPECT_FALSE(conn.IOHandler()->IsOpen());
}

} // namespace
} // namespace quillet
