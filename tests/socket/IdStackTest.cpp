/*
 * Tests the socket stack layer. The covered areas are the error-number text table, the mapping
 * from native errno values to the numbers that table uses, and CheckSocketResult's tolerated
 * errors. Also covered are address text parsing and formatting, host and service resolution, the
 * options set on new sockets, SockSelect and the 64-handle list, and sends and receives over
 * loopback connections. Each TEST_F gets a fresh TCountingStack in SocketStack from StackFixture
 * and loses it at teardown. The IdStackResolve and IdSocketList tests build their own objects
 * instead.
 */
#include "socket/IdStack.h"
#include "SocketFixture.h"
#include "socket/IdException.h"
#include "socket/IdStackBSD.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <pthread.h>
#include <set>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace quillet {
namespace {

using Clock = std::chrono::steady_clock;

// Adds nothing to StackFixture; it only names the suite, so each test below runs with a per-test
// stack installed.
class IdStack : public StackFixture {};

TEST_F(IdStack, SocketErrorTextTable) {
  // Each expected text is "Socket Error # N" plus CR LF, then the message. Numbers with no
  // message, such as 10093 and 0, keep only that header. The comparison is exact, so the trailing
  // space after "block." and the missing period in 10066 matter.
  const std::pair<int, std::string> cases[] = {
      {10054, "Socket Error # 10054\r\nConnection reset by peer."},
      {10061, "Socket Error # 10061\r\nConnection refused."},
      {10035, "Socket Error # 10035\r\nOperation would block. "},
      {10066, "Socket Error # 10066\r\nDirectory not empty"},
      {10004, "Socket Error # 10004\r\nInterrupted system call."},
      {10047, "Socket Error # 10047\r\nAddress family not supported by protocol family."},
      {11001, "Socket Error # 11001\r\nHost not found."},
      {10093, "Socket Error # 10093\r\n"},
      {0, "Socket Error # 0\r\n"},
  };
  for (const auto& [number, text] : cases) {
    // Streaming the number into the failure output names the row that failed.
    EXPECT_EQ(text, SocketStack->SocketErrorText(number)) << number;
  }
}

TEST_F(IdStack, EveryTableNumberHasANativeError) {
  // Collects every number that native errors 1 to 199 map to. Any table entry with a message must
  // appear in this set, so each message can be reached from some native error.
  std::set<int> mapped;
  for (int e = 1; e < 200; ++e) {
    mapped.insert(WinsockErrorOf(e));
  }
  for (int number = 10000; number < 10100; ++number) {
    const std::string text = SocketStack->SocketErrorText(number);
    // A text longer than the header plus its CR LF carries a message. For example, "Socket Error #
    // 10093\r\n" ends right after the CR LF and is skipped.
    if (text.size() > text.find("\r\n") + 2) {
      EXPECT_TRUE(mapped.count(number)) << number;
    }
  }
  // Different native errors may share one number: EAGAIN and EWOULDBLOCK both give 10035, and
  // EPIPE and ECONNRESET both give 10054.
  const std::pair<int, int> cases[] = {
      {EAGAIN, 10035},       {EWOULDBLOCK, 10035}, {EPIPE, 10054},    {ECONNRESET, 10054},
      {ESHUTDOWN, 10058},    {EADDRINUSE, 10048},  {ENOTSOCK, 10038}, {ECONNREFUSED, 10061},
      {ECONNABORTED, 10053}, {EACCES, 10013}};
  for (const auto& [native, winsock] : cases) {
    EXPECT_EQ(winsock, WinsockErrorOf(native)) << native;
  }
}

TEST_F(IdStack, CheckSocketResult) {
  errno = ECONNREFUSED;
  // A non-negative result counts as success even though errno holds a refusal; in the next call
  // the refusal's own number 10061 is listed and makes no difference.
  EXPECT_FALSE(SocketStack->CheckSocketResult(0));
  EXPECT_FALSE(SocketStack->CheckSocketResult(7, {10061}));

  int tolerated = 0;
  errno = ECONNABORTED;
  // ECONNABORTED maps to 10053, which is in the tolerated list, so the call answers true and
  // writes 10053 to the optional out parameter.
  EXPECT_TRUE(SocketStack->CheckSocketResult(-1, {10053, 10058}, &tolerated));
  EXPECT_EQ(10053, tolerated);
  errno = ESHUTDOWN;
  EXPECT_TRUE(SocketStack->CheckSocketResult(-1, {10053, 10058}));

  errno = ECONNREFUSED;
  try {
    // ECONNREFUSED maps to 10061, which is not tolerated, so an EIdSocketError is thrown carrying
    // that number and the same text SocketErrorText gives.
    SocketStack->CheckSocketResult(-1, {10053, 10058}, &tolerated);
    FAIL() << "no error raised";
  } catch (const EIdSocketError& e) {
    EXPECT_EQ(10061, e.SocketErrorCode());
    EXPECT_STREQ("Socket Error # 10061\r\nConnection refused.", e.what());
    EXPECT_STREQ("EIdSocketError", e.ClassName());
  }
}

TEST_F(IdStack, IsAddressTextTable) {
  // Only four dot-separated decimal parts, each from 0 to 255, are accepted. A part of 256, three
  // or five parts, letters, an empty string, an empty part or a sign are all rejected.
  const std::pair<const char*, bool> cases[] = {
      {"0.0.0.0", true}, {"255.255.255.255", true}, {"10.1.2.3", true}, {"256.0.0.1", false},
      {"1.2.3", false},  {"1.2.3.4.5", false},      {"a.b.c.d", false}, {"", false},
      {"1.2.3.", false}, {"-1.0.0.1", false},       {"1..3.4", false},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(expected, SocketStack->IsAddressText(text)) << text;
  }
}

// A stack that refuses to look anything up.
class TNoLookupStack : public TIdStackBSD {
public:
  // Counts calls and returns a marker text, so the test can tell when ResolveToAddress fell
  // through to a lookup instead of answering by itself.
  std::string LookupHostAddress(const std::string& AHostName) override {
    ++Lookups;
    return "lookup of " + AHostName;
  }
  int Lookups = 0;
};

TEST(IdStackResolve, ResolveToAddressTable) {
  TNoLookupStack stack;
  const std::pair<const char*, const char*> cases[] = {
      {"localhost", "127.0.0.1"}, {"LocalHost", "127.0.0.1"}, {"LOCALHOST", "127.0.0.1"},
      {"10.1.2.3", "10.1.2.3"},   {"0.0.0.0", "0.0.0.0"},
  };
  for (const auto& [host, address] : cases) {
    EXPECT_EQ(address, stack.ResolveToAddress(host)) << host;
  }
  EXPECT_EQ(0, stack.Lookups);
  EXPECT_EQ("lookup of 10.1.2", stack.ResolveToAddress("10.1.2"));
  EXPECT_EQ(1, stack.Lookups);
}

TEST_F(IdStack, AddressTextConversions) {
  TIdIn4Addr address{};
  SocketStack->TextToAddress("10.1.2.3", address);
  EXPECT_EQ((TIdIn4Addr{10, 1, 2, 3}), address);
  SocketStack->TextToAddress("1.2.3.4.5", address);
  // The out-parameter form takes the first four parts of "1.2.3.4.5" without complaint, even
  // though IsAddressText rejects that text. Letters or a part above 255 throw EConvertError
  // instead.
  EXPECT_EQ((TIdIn4Addr{1, 2, 3, 4}), address);
  EXPECT_EQ("192.168.0.255", SocketStack->AddressToText({192, 168, 0, 255}));
  EXPECT_EQ("0.9.10.100", SocketStack->AddressToText({0, 9, 10, 100}));
  EXPECT_EQ(SocketStack->HostToNetLong(0x7F000001), SocketStack->TextToAddress("127.0.0.1"));
  EXPECT_THROW(SocketStack->TextToAddress("a.b.c.d", address), EConvertError);
  EXPECT_THROW(SocketStack->TextToAddress("300.1.1.1", address), EConvertError);
  EXPECT_EQ("127.0.0.1", SocketStack->LookupHostAddress("localhost"));
}

TEST_F(IdStack, ServiceLookups) {
  EXPECT_EQ(80, SocketStack->LookupServicePort("80"));
  // Texts starting with '$' are read as hexadecimal: 0x1FBB = 4096 + 3840 + 176 + 11 = 8123.
  EXPECT_EQ(8123, SocketStack->LookupServicePort("$1FBB"));
  try {
    SocketStack->LookupServicePort("no-such-service-q");
    FAIL() << "no error raised";
  } catch (const EIdInvalidServiceName& e) {
    EXPECT_STREQ("no-such-service-q is not a valid service.", e.what());
  }
  // Lookups by name rely on the system services database, so they are only checked where
  // /etc/services is readable.
  if (access("/etc/services", R_OK) == 0) {
    EXPECT_EQ(80, SocketStack->LookupServicePort("http"));
    EXPECT_EQ("http", SocketStack->LookupServiceNames(80)->Strings(0));
  }
  // A port with no service name gives an empty list rather than an exception.
  EXPECT_TRUE(SocketStack->LookupServiceNames(64999)->Empty());
}

TEST_F(IdStack, NewSocketIsCloseOnExecAndReusesAddresses) {
  const TIdStackSocketHandle tcp = SocketStack->NewSocket(Id_SOCK_STREAM, 0);
  const TIdStackSocketHandle udp = SocketStack->NewSocket(Id_SOCK_DGRAM, 0);
  int reuse = 0;
  int length = sizeof(reuse);
  // Stream sockets come out of NewSocket with SO_REUSEADDR set, while datagram sockets do not;
  // both are marked close-on-exec.
  ASSERT_EQ(0, SocketStack->SockGetOption(tcp, Id_SOL_SOCKET, Id_SO_REUSEADDR, &reuse, length));
  EXPECT_NE(0, reuse);
  ASSERT_EQ(0, SocketStack->SockGetOption(udp, Id_SOL_SOCKET, Id_SO_REUSEADDR, &reuse, length));
  EXPECT_EQ(0, reuse);
  EXPECT_NE(0, fcntl(tcp, F_GETFD) & FD_CLOEXEC);
  EXPECT_NE(0, fcntl(udp, F_GETFD) & FD_CLOEXEC);
  // Closing through SocketStack goes through TCountingStack's override, which counts the close.
  SocketStack->SockClose(tcp);
  SocketStack->SockClose(udp);
  EXPECT_TRUE(SocketLibraryStarted);
}

TEST_F(IdStack, SockSelect) {
  TIdSocketHandleList tooMany(65, 0);
  const auto start = Clock::now();
  // A list of 65 handles exceeds the limit, so the call throws before waiting, even with an
  // infinite timeout. The timer started above checks that nothing blocked.
  EXPECT_THROW(SocketStack->SockSelect(&tooMany, nullptr, nullptr, IdTimeoutInfinite),
               EIdStackSetSizeExceeded);

  TIdSocketHandle listener, client, server;
  Listen(listener);
  Connect(listener, client, server);
  TIdSocketHandleList read{client.SocketId(), server.SocketId()};
  // A timeout of 0 polls once. With nothing readable it returns 0 and empties the list it was
  // given.
  EXPECT_EQ(0, SocketStack->SockSelect(&read, nullptr, nullptr, 0));
  EXPECT_TRUE(read.empty());
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));

  read = {client.SocketId(), server.SocketId()};
  const auto waitStart = Clock::now();
  // A 300 ms wait with nothing ready. The bounds of 250 ms and 5 s leave room for timer slack on a
  // loaded machine.
  EXPECT_EQ(0, SocketStack->SockSelect(&read, nullptr, nullptr, 300));
  const auto waited = Clock::now() - waitStart;
  EXPECT_GE(waited, std::chrono::milliseconds(250));
  EXPECT_LT(waited, std::chrono::seconds(5));

  ASSERT_EQ(1, client.SendBytes("x", 1));
  read = {client.SocketId(), server.SocketId()};
  TIdSocketHandleList write{client.SocketId()};
  // The result counts ready handles across all sets: the server is readable and the client
  // writable, giving 1 + 1 = 2. Each list is cut down to its ready handles.
  EXPECT_EQ(2, SocketStack->SockSelect(&read, &write, nullptr, 1500));
  EXPECT_EQ(TIdSocketHandleList{server.SocketId()}, read);
  EXPECT_EQ(TIdSocketHandleList{client.SocketId()}, write);

  // A timeout of -3 makes the call return -1.
  EXPECT_EQ(-1, SocketStack->SockSelect(&read, nullptr, nullptr, -3));
}

TEST(IdSocketList, SixtyFourHandles) {
  auto list = TIdSocketList::CreateSocketList();
  for (int i = 0; i < 64; ++i) {
    // Handles 100 to 163 fill all 64 slots, so index 63 holds 163, and a 65th handle or any index
    // outside 0 to 63 throws.
    list->AddHandle(i + 100);
  }
  EXPECT_EQ(64, list->HandleCount());
  EXPECT_THROW(list->AddHandle(7), EIdStackSetSizeExceeded);
  EXPECT_THROW(list->HandleAt(64), EIdStackSetSizeExceeded);
  EXPECT_THROW(list->HandleAt(-1), EIdStackSetSizeExceeded);
  EXPECT_EQ(163, list->HandleAt(63));

  auto small = TIdSocketList::CreateSocketList();
  small->AddHandle(1);
  small->AddHandle(2);
  small->AddHandle(3);
  // Removing from the front moves the last handle into the freed slot: {1, 2, 3} becomes {3, 2}.
  // Removing an absent handle such as 9 changes nothing.
  small->RemoveHandle(1);
  ASSERT_EQ(2, small->HandleCount());
  EXPECT_EQ(3, small->HandleAt(0));
  EXPECT_EQ(2, small->HandleAt(1));
  small->RemoveHandle(9);
  EXPECT_EQ(2, small->HandleCount());
}

TEST_F(IdStack, SendToAPeerThatHasGoneRaisesNoSignal) {
  TIdSocketHandle listener, client, server;
  Listen(listener);
  Connect(listener, client, server);
  server.ReleaseSocket();
  const char data[4096] = {};
  int result = 0;
  // Sends keep succeeding until the peer's reset arrives; the cap of 1000 sends of 4096 bytes ends
  // the loop if the error never comes.
  for (int i = 0; i < 1000 && result != Id_SOCKET_ERROR; ++i) {
    result = client.SendBytes(data, sizeof(data));
  }
  ASSERT_EQ(Id_SOCKET_ERROR, result);
  // The test process survives writing to a closed peer, so no SIGPIPE was delivered. The failure
  // is reported as 10054, the number EPIPE and ECONNRESET both map to.
  EXPECT_EQ(10054, SocketStack->LastSocketError());
}

void IgnoreSignal(int) {}

TEST_F(IdStack, InterruptedReceiveIsRetried) {
  struct sigaction action {};
  struct sigaction old {};
  action.sa_handler = IgnoreSignal; // no SA_RESTART: the call itself sees EINTR
  sigaction(SIGUSR1, &action, &old);
  TIdSocketHandle listener, client, server;
  Listen(listener);
  Connect(listener, client, server);
  // The flag makes sure the reader thread exists before it is signalled; the 20 ms sleeps give it
  // time to block inside SockRecv.
  std::atomic<bool> started{false};
  int received = 0;
  char byte = 0;
  std::thread reader([&] {
    started = true;
    received = SocketStack->SockRecv(server.SocketId(), &byte, 1, 0);
  });
  while (!started) {
    std::this_thread::yield();
  }
  for (int i = 0; i < 5; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Each SIGUSR1 interrupts the blocked receive. SockRecv must retry instead of returning an
    // error, so the only result is the byte sent afterwards.
    pthread_kill(reader.native_handle(), SIGUSR1);
  }
  ASSERT_EQ(1, client.SendBytes("z", 1));
  reader.join();
  // Restores the previous handler so later tests in the process see the usual SIGUSR1 behaviour.
  sigaction(SIGUSR1, &old, nullptr);
  EXPECT_EQ(1, received);
  EXPECT_EQ('z', byte);
}

TEST_F(IdStack, FileSendHookSendsTheWholeFile) {
  char name[] = "/tmp/quillet-sendfileXXXXXX";
  // mkstemp replaces the XXXXXX with a unique suffix and creates the file.
  const int file = mkstemp(name);
  ASSERT_GE(file, 0);
  std::string content(100000, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) {
    // i * 7 truncated to a char makes a pattern that repeats every 256 bytes, so lost or reordered
    // chunks show up in the comparison.
    content[i] = static_cast<char>(i * 7);
  }
  ASSERT_EQ(static_cast<ssize_t>(content.size()), write(file, content.data(), content.size()));
  close(file);

  TIdSocketHandle listener, client, server;
  Listen(listener);
  Connect(listener, client, server);
  std::uint32_t sent = 0;
  // The file is sent on its own thread while this thread drains the client, so the sender never
  // stalls on a full socket buffer.
  std::thread sender([&] { sent = FileSendHook(server.SocketId(), name); });
  std::string received;
  char buffer[8192];
  while (received.size() < content.size()) {
    const int n = client.ReceiveBytes(buffer, sizeof(buffer));
    ASSERT_GT(n, 0);
    received.append(buffer, static_cast<std::size_t>(n));
  }
  sender.join();
  std::remove(name);
  EXPECT_EQ(content.size(), sent);
  EXPECT_EQ(content, received);
  // A file that cannot be opened sends nothing and returns 0.
  EXPECT_EQ(0u, FileSendHook(server.SocketId(), "/nonexistent/quillet"));
}

} // namespace
} // namespace quillet
