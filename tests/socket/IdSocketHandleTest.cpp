/*
 * Tests socket handles against a stack fixture whose Closes count is checked against releases. It
 * covers binding to a port the system picks or inside a client port range, bind failures and their
 * messages, and accepting and exchanging bytes over loopback. It also checks that a socket is
 * closed exactly once even when several threads release or wait on it. The last tests cover
 * waiting on descriptors above 1023, rebinding a port in TIME_WAIT, option errors, resetting a
 * handle, and copying binding collections.
 */
#include "socket/IdSocketHandle.h"
#include "SocketFixture.h"
#include "socket/IdException.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace quillet {
namespace {

using Clock = std::chrono::steady_clock;

class IdSocketHandle : public StackFixture {
protected:
  // Three consecutive loopback ports, each held by a listening handle.
  int HoldThreePorts(std::vector<std::unique_ptr<TIdSocketHandle>>& VHolders) {
    // The base port comes from the system and the next two are tried by hand. If either is taken,
    // or the base leaves no room for two more, all holders are dropped and a new base is tried, up
    // to 50 times.
    for (int attempt = 0; attempt < 50; ++attempt) {
      VHolders.clear();
      VHolders.push_back(std::make_unique<TIdSocketHandle>());
      Listen(*VHolders[0]);
      const int base = VHolders[0]->Port();
      if (base > 65533) {
        continue;
      }
      bool held = true;
      for (int port = base + 1; held && port <= base + 2; ++port) {
        auto holder = std::make_unique<TIdSocketHandle>();
        holder->SetIP("127.0.0.1");
        holder->SetPort(port);
        holder->OpenSocket();
        // TryBindOnce reports failure instead of raising, so a taken port just restarts the
        // search.
        held = holder->TryBindOnce();
        if (held) {
          // Each held port listens, so later binds to it fail.
          holder->StartListening(1);
          VHolders.push_back(std::move(holder));
        }
      }
      if (held) {
        return base;
      }
    }
    ADD_FAILURE() << "no three consecutive free ports";
    // 0 tells the caller that no base was found; the failure is already recorded.
    return 0;
  }
};

TEST_F(IdSocketHandle, BindsToAPortOfTheSystemsChoosing) {
  TIdSocketHandle handle;
  Listen(handle);
  EXPECT_GT(handle.Port(), 0);
  EXPECT_EQ("127.0.0.1", handle.IP());

  // 0 with the range's lower end 0 is no range: one bind to port 0.
  TIdSocketHandle unranged;
  unranged.SetIP("127.0.0.1");
  unranged.SetClientPortMax(10);
  unranged.OpenSocket();
  unranged.BindToAddress();
  // The port the system assigned is above 10, so the maximum alone was not applied.
  EXPECT_GT(unranged.Port(), 10);
}

TEST_F(IdSocketHandle, PortRanges) {
  TIdSocketHandle reversed;
  reversed.SetClientPortMin(5);
  reversed.SetClientPortMax(3);
  reversed.OpenSocket();
  try {
    // The reversed range is refused before any bind, and the message gives the minimum first.
    reversed.BindToAddress();
    FAIL() << "no error raised";
  } catch (const EIdInvalidPortRange& e) {
    EXPECT_STREQ("Invalid Port Range (5 - 3)", e.what());
  }
  // BindInPortRange answers false for the same range instead of raising.
  EXPECT_FALSE(reversed.BindInPortRange());

  std::vector<std::unique_ptr<TIdSocketHandle>> holders;
  const int base = HoldThreePorts(holders);
  ASSERT_NE(0, base);
  TIdSocketHandle taken;
  taken.SetIP("127.0.0.1");
  taken.SetClientPortMin(base);
  taken.SetClientPortMax(base + 2);
  taken.OpenSocket();
  try {
    // Every port of the range is held, so binding fails, and the port is left at base, the last
    // one tried.
    taken.BindToAddress();
    FAIL() << "no error raised";
  } catch (const EIdCanNotBindPortInRange& e) {
    EXPECT_EQ(Format("Can not bind in port range (%d - %d)", base, base + 2), e.what());
  }
  EXPECT_EQ(base, taken.Port());

  // The highest free port of the range is taken first.
  holders.resize(1);
  // Resizing to one released the holders of base+1 and base+2, so both are free and base+2 is
  // chosen.
  TIdSocketHandle ranged;
  ranged.SetIP("127.0.0.1");
  ranged.SetClientPortMin(base);
  ranged.SetClientPortMax(base + 2);
  ranged.OpenSocket();
  ranged.BindToAddress();
  EXPECT_EQ(base + 2, ranged.Port());
}

TEST_F(IdSocketHandle, AddressInUse) {
  TIdSocketHandle listener;
  Listen(listener);
  TIdSocketHandle second;
  second.SetIP("127.0.0.1");
  second.SetPort(listener.Port());
  second.OpenSocket();
  try {
    second.BindToAddress();
    FAIL() << "no error raised";
  } catch (const EIdCouldNotBindSocket& e) {
    EXPECT_STREQ("Could not bind socket. Address and port are already in use.", e.what());
  }
  // A failed bind leaves the socket open on the handle.
  EXPECT_TRUE(second.HasSocket());
}

TEST_F(IdSocketHandle, AcceptSendAndReceive) {
  TIdSocketHandle listener, client, server;
  Listen(listener);
  // server is the accepted side: its local port is the listener's and its peer port is the
  // client's.
  Connect(listener, client, server);
  EXPECT_TRUE(server.HasSocket());
  EXPECT_EQ("127.0.0.1", server.IP());
  EXPECT_EQ(listener.Port(), server.Port());
  EXPECT_EQ("127.0.0.1", server.PeerAddress());
  EXPECT_EQ(client.Port(), server.PeerPortNumber());
  EXPECT_EQ(listener.Port(), client.PeerPortNumber());

  ASSERT_EQ(5, client.SendBytes("hello", 5));
  EXPECT_TRUE(server.WaitReadable(5000));
  char buffer[16] = {};
  ASSERT_EQ(5, server.ReceiveBytes(buffer, sizeof(buffer)));
  EXPECT_EQ("hello", std::string(buffer, 5));
  ASSERT_EQ(2, server.SendBytes("ok", 2));
  ASSERT_EQ(2, client.ReceiveBytes(buffer, sizeof(buffer)));
  // Both sent messages were read, so a zero timeout finds nothing waiting.
  EXPECT_FALSE(server.WaitReadable(0));

  // Closing the client makes the server readable, and the read then returns 0 for end of stream.
  client.ReleaseSocket();
  EXPECT_TRUE(server.WaitReadable(5000));
  EXPECT_EQ(0, server.ReceiveBytes(buffer, sizeof(buffer)));
}

TEST_F(IdSocketHandle, ReleaseClosesOnceAndEndsWaiting) {
  TIdSocketHandle handle;
  handle.OpenSocket();
  const TIdStackSocketHandle socket = handle.SocketId();
  handle.ReleaseSocket();
  EXPECT_FALSE(handle.HasSocket());
  // The number stays on the handle after release, though fcntl failing shows the descriptor itself
  // is closed.
  EXPECT_EQ(socket, handle.SocketId());
  EXPECT_EQ(-1, fcntl(socket, F_GETFD));
  // A released handle raises the graceful-close error on wait, and its sends and receives return
  // the socket error with a shutdown code.
  EXPECT_THROW(handle.WaitReadable(0), EIdConnClosedGracefully);
  char byte = 0;
  EXPECT_EQ(Id_SOCKET_ERROR, handle.SendBytes(&byte, 1));
  EXPECT_EQ(Id_WSAESHUTDOWN, SocketStack->LastSocketError());
  EXPECT_EQ(Id_SOCKET_ERROR, handle.ReceiveBytes(&byte, 1));

  // The number may now belong to another descriptor; a second release leaves it alone.
  const int reused = open("/dev/null", O_RDONLY | O_CLOEXEC);
  handle.ReleaseSocket();
  EXPECT_NE(-1, fcntl(reused, F_GETFD));
  close(reused);
  // Only the first release reached the stack, so there is one close in all.
  EXPECT_EQ(1, FStack->Closes);
}

TEST_F(IdSocketHandle, ReleaseFromAnotherThreadWakesWaiters) {
  TIdSocketHandle listener, client, server;
  Listen(listener);
  Connect(listener, client, server);

  // phase reaches 2 once both threads have started, and the sleep after that gives them time to
  // block in their calls.
  std::atomic<int> phase{0};
  bool readable = false;
  bool closedGracefully = false;
  std::thread reader([&] {
    phase = 1;
    // The release wakes this first wait with true; the second wait, on the released handle, raises
    // the graceful-close error.
    readable = server.WaitReadable(IdTimeoutInfinite);
    try {
      server.WaitReadable(IdTimeoutInfinite);
    } catch (const EIdConnClosedGracefully&) {
      closedGracefully = true;
    }
  });
  bool accepted = true;
  TIdSocketHandle unused;
  std::thread acceptor([&] {
    phase = phase + 1;
    // Releasing the listener ends this accept with false and leaves unused without a socket.
    accepted = unused.AcceptInto(listener.SocketId());
  });
  while (phase < 2) {
    std::this_thread::yield();
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const auto start = Clock::now();
  server.ReleaseSocket();
  reader.join();
  listener.ReleaseSocket();
  acceptor.join();
  // Both blocked calls must end well within two seconds of the releases.
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
  EXPECT_TRUE(readable);
  EXPECT_TRUE(closedGracefully);
  EXPECT_FALSE(accepted);
  EXPECT_FALSE(unused.HasSocket());
}

TEST_F(IdSocketHandle, ConcurrentReleasesCloseOnce) {
  constexpr int Rounds = 100;
  for (int round = 0; round < Rounds; ++round) {
    TIdSocketHandle handle;
    // A datagram socket needs no peer, so each round can open and release one quickly.
    handle.OpenSocket(Id_SOCK_DGRAM);
    std::atomic<bool> go{false};
    auto release = [&] {
      while (!go) {
        std::this_thread::yield();
      }
      handle.ReleaseSocket();
    };
    std::thread first(release);
    std::thread second(release);
    // The waiter leaves on its first timeout or when the released handle raises; either ending is
    // fine.
    std::thread waiter([&] {
      try {
        while (handle.WaitReadable(10)) {
        }
      } catch (const EIdConnClosedGracefully&) {
      }
    });
    go = true;
    first.join();
    second.join();
    waiter.join();
  }
  // Two releases race in every round, yet the count rises by only one per round.
  EXPECT_EQ(Rounds, FStack->Closes);
}

TEST_F(IdSocketHandle, SocketAboveDescriptor1023) {
  rlimit limit{};
  ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &limit));
  const rlimit old = limit;
  // Raising the soft limit to 2048 needs a hard limit at least that large.
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < 2048) {
    GTEST_SKIP() << "descriptor limit too low";
  }
  limit.rlim_cur = 2048;
  ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &limit));

  TIdSocketHandle listener, client, server;
  Listen(listener);
  Connect(listener, client, server);
  // Duplicating the server socket to 1500 or above gives a descriptor beyond 1023, which the
  // static wait must still handle.
  const int high = fcntl(server.SocketId(), F_DUPFD_CLOEXEC, 1500);
  ASSERT_GE(high, 1500);
  EXPECT_FALSE(TIdSocketHandle::WaitHandleReadable(high, 0));
  ASSERT_EQ(3, client.SendBytes("abc", 3));
  EXPECT_TRUE(TIdSocketHandle::WaitHandleReadable(high, 5000));
  char buffer[4] = {};
  EXPECT_EQ(3, SocketStack->SockRecv(high, buffer, sizeof(buffer), 0));
  EXPECT_EQ("abc", std::string(buffer, 3));
  close(high);
  setrlimit(RLIMIT_NOFILE, &old);
}

TEST_F(IdSocketHandle, RebindsAPortWhoseConnectionsTheServerClosed) {
  int port = 0;
  {
    TIdSocketHandle listener, client, server;
    Listen(listener);
    port = listener.Port();
    Connect(listener, client, server);
    server.ReleaseSocket(); // the server side closes first and keeps TIME_WAIT
    char byte;
    // The client reads end of stream once the server side has closed.
    EXPECT_EQ(0, client.ReceiveBytes(&byte, 1));
    client.ReleaseSocket();
    listener.ReleaseSocket();
  }
  TIdSocketHandle again;
  again.SetIP("127.0.0.1");
  again.SetPort(port);
  again.OpenSocket();
  // Binding the same port must succeed even though the server's side of the old connection may
  // still be in TIME_WAIT.
  EXPECT_NO_THROW(again.BindToAddress());
  EXPECT_NO_THROW(again.StartListening(4));
  EXPECT_EQ(port, again.Port());
}

TEST_F(IdSocketHandle, OptionsAndResets) {
  TIdSocketHandle handle;
  handle.OpenSocket();
  const int on = 1;
  EXPECT_NO_THROW(handle.SetOption(Id_SOL_SOCKET, Id_SO_REUSEADDR, &on, sizeof(on)));
  try {
    // An unknown option number fails, and the error carries the stack's error code.
    handle.SetOption(Id_SOL_SOCKET, 12345, &on, sizeof(on));
    FAIL() << "no error raised";
  } catch (const EIdSocketError& e) {
    EXPECT_EQ(10042, e.SocketErrorCode());
  }
  handle.SetIP("127.0.0.1");
  handle.SetPeerAddress("10.0.0.1", 80);
  // ResetHandle with false closes the socket and clears the peer but keeps the local IP.
  handle.ResetHandle(false);
  EXPECT_FALSE(handle.HasSocket());
  EXPECT_EQ(Id_INVALID_SOCKET, handle.SocketId());
  EXPECT_EQ("127.0.0.1", handle.IP());
  EXPECT_EQ("", handle.PeerAddress());
  EXPECT_EQ(0, handle.PeerPortNumber());
  EXPECT_EQ(1, FStack->Closes);
}

TEST_F(IdSocketHandle, BindingsAndCopies) {
  TIdSocketHandles bindings;
  // A new binding takes the collection's default port, with no IP and no client range.
  bindings.SetDefaultPort(81);
  TIdSocketHandle* binding = bindings.AddBinding();
  EXPECT_EQ(81, binding->Port());
  EXPECT_EQ("", binding->IP());
  EXPECT_EQ(0, binding->ClientPortMin());
  EXPECT_EQ(binding, bindings.Items(0));

  binding->SetIP("127.0.0.1");
  binding->SetClientPortMin(100);
  binding->SetPeerAddress("10.0.0.2", 8080);
  TIdSocketHandles copy;
  // Assign copies IP, port and peer but not the client port range, which stays 0.
  copy.Assign(bindings);
  ASSERT_EQ(1, copy.Count());
  EXPECT_EQ("127.0.0.1", copy.Items(0)->IP());
  EXPECT_EQ(81, copy.Items(0)->Port());
  EXPECT_EQ("10.0.0.2", copy.Items(0)->PeerAddress());
  EXPECT_EQ(8080, copy.Items(0)->PeerPortNumber());
  EXPECT_EQ(0, copy.Items(0)->ClientPortMin());

  struct OtherItem : TCollectionItem {
    OtherItem() : TCollectionItem(nullptr) {}
  } other;
  // Assigning from an item of another class raises.
  EXPECT_THROW(binding->Assign(other), EAssignError);

  binding->OpenSocket();
  // Clearing the collection frees its bindings and so closes the one open socket.
  bindings.Clear();
  EXPECT_EQ(0, bindings.Count());
  EXPECT_EQ(1, FStack->Closes);
}

} // namespace
} // namespace quillet
