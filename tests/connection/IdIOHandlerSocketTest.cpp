#include "LoopbackFixture.h"

#include "connection/IdTCPConnection.h"
#include "socket/IdStack.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace quillet {
namespace {

using Clock = std::chrono::steady_clock;

class IdIOHandlerSocket : public LoopbackFixture {
protected:
  // Runs ABody on another thread, drops the socket once it is under way, and answers the
  // class name of the error that ended ABody (empty when it ended without one).
  std::string DropWhileRunning(TIdTCPConnection& AConn, const std::function<void()>& ABody) {
    std::atomic<bool> started{false};
    std::atomic<bool> ended{false};
    std::string error;
    std::thread worker([&] {
      started = true;
      try {
        ABody();
      } catch (const EIdException& e) {
        error = e.ClassName();
      }
      ended = true;
    });
    while (!started) {
      std::this_thread::yield();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto dropped = Clock::now();
    AConn.DropSocket();
    const auto limit = dropped + std::chrono::seconds(5);
    while (!ended && Clock::now() < limit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - dropped).count();
    EXPECT_TRUE(ended) << "the worker still waits";
    worker.join();
    EXPECT_LT(took, 1000);
    return error;
  }

  // A temporary file with the given content, removed with the fixture.
  std::string TempFile(const std::string& AContent) {
    char name[] = "/tmp/quillet-conn-XXXXXX";
    const int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, AContent.data(), AContent.size()), static_cast<ssize_t>(AContent.size()));
    close(fd);
    FTempFile = name;
    return FTempFile;
  }
  ~IdIOHandlerSocket() override {
    if (!FTempFile.empty()) {
      unlink(FTempFile.c_str());
    }
  }

  std::string ReceiveAll(std::size_t ACount) {
    std::string received;
    char buffer[65536];
    while (received.size() < ACount) {
      const int n = FClient.ReceiveBytes(buffer, sizeof(buffer));
      if (n <= 0) {
        break;
      }
      received.append(buffer, static_cast<std::size_t>(n));
    }
    return received;
  }

  std::string FTempFile;
};

TEST_F(IdIOHandlerSocket, ClosedTransportRaisesDisconnected) {
  std::unique_ptr<TIdIOHandlerSocket> handler = Accept();
  ASSERT_NE(handler, nullptr);
  handler->CloseChannel();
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
  EXPECT_EQ(FClient.ReceiveBytes(buffer, sizeof(buffer)), 0);
}

// A server's deactivation drops the socket of a connection whose thread waits in a read
// without a time-out, or in a write that the peer does not take: either ends at once.
TEST_F(IdIOHandlerSocket, DropSocketFromAnotherThreadWakesABlockedReader) {
  TIdTCPConnection conn;
  AcceptInto(conn);
  const std::string error = DropWhileRunning(conn, [&] { conn.ReadTextLine(); });
  EXPECT_TRUE(error == "EIdConnClosedGracefully" || error == "EIdClosedSocket" ||
              error == "EIdSocketError")
      << error;
}

TEST_F(IdIOHandlerSocket, DropSocketFromAnotherThreadWakesABlockedWriter) {
  TIdTCPConnection conn;
  AcceptInto(conn);
  const std::string block(65536, 'x');
  const std::string error = DropWhileRunning(conn, [&] {
    for (int i = 0; i < 100000; ++i) {
      conn.WriteText(block);
    }
  });
  EXPECT_TRUE(error == "EIdConnClosedGracefully" || error == "EIdClosedSocket" ||
              error == "EIdSocketError")
      << error;
}

// A peer that resets the connection: the write raises the socket error, never SIGPIPE.
TEST_F(IdIOHandlerSocket, PeerResetDuringWritesRaisesASocketError) {
  TIdTCPConnection conn;
  AcceptInto(conn);
  const linger reset{1, 0};
  FClient.SetOption(SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
  FClient.ReleaseSocket();

  const std::string block(65536, 'x');
  int code = 0;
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

TEST_F(IdIOHandlerSocket, WriteFileContentsSendsTheFileAfterBufferedBytes) {
  TIdTCPConnection conn;
  AcceptInto(conn);
  const std::string content(100000, 'f');
  const std::string name = TempFile(content);

  EXPECT_EQ(conn.WriteFileContents(name, true), 100000);
  EXPECT_EQ(ReceiveAll(content.size()), content);

  // Collected header bytes leave before the file, whichever path it takes.
  conn.OpenOutputBuffer(-1);
  conn.WriteTextLine("header");
  EXPECT_EQ(conn.WriteFileContents(name, true), 100000);
  conn.CloseOutputBuffer();
  EXPECT_EQ(ReceiveAll(content.size() + 8), "header\r\n" + content);
}

TEST_F(IdIOHandlerSocket, FailedDirectFileSendRaises) {
  TIdTCPConnection conn;
  AcceptInto(conn);
  const std::string name = TempFile("content");
  const TIdFileSendHook saved = FileSendHook;
  FileSendHook = [](TIdStackSocketHandle, const std::string&) -> std::uint32_t {
    errno = ECONNRESET;
    return 0;
  };
  try {
    conn.WriteFileContents(name, true);
    ADD_FAILURE() << "no exception";
  } catch (const EIdSocketError& e) {
    EXPECT_EQ(e.SocketErrorCode(), 10054);
  }
  FileSendHook = saved;
  EXPECT_FALSE(conn.IsConnected());
}

} // namespace
} // namespace quillet
