/*
 * Tests TIdTCPServer end to end over loopback, using a plain blocking client. The server accepts
 * on its own listener threads and runs each connection on its own thread. That thread calls
 * OnConnect, OnExecute or the command handlers, OnException and OnDisconnect. The fixture records
 * the process's thread and descriptor counts when the server is created. ExpectResourcesBack can
 * then check that deactivation gives back everything connections used. Server work happens on
 * other threads, so results are awaited with WaitUntil polling rather than checked at once.
 */
#include "tcp/IdTCPServer.h"

#include "connection/IdServerIOHandlerSocket.h"
#include "core/IdThreadMgrDefault.h"
#include "core/ThreadProbe.h"
#include "platform/OSThread.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace quillet {
namespace {

using test::TThreadLog;
using test::WaitUntil;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Both are called as functions each time, so they give the current counts of the whole process.
constexpr auto ThreadCount = test::ProcessThreads;
constexpr auto DescriptorCount = test::ProcessDescriptors;

// ClassName comes from the library's own Exception base; standard exceptions outside that base are
// logged as "?".
std::string ClassOf(const std::exception& AException) {
  const auto* own = dynamic_cast<const Exception*>(&AException);
  return own ? own->ClassName() : "?";
}

// A plain blocking client over loopback, with a receive time-out so that no test hangs.
class TClient {
public:
  // The 10 s receive timeout makes a read return instead of hanging when the server sends nothing.
  // A failed connect leaves FConnected false but keeps the descriptor, which Close still releases.
  explicit TClient(int APort) {
    FSocket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const timeval timeout{10, 0};
    setsockopt(FSocket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(APort));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    FConnected = connect(FSocket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }
  ~TClient() { Close(); }
  TClient(const TClient&) = delete;
  TClient& operator=(const TClient&) = delete;

  bool Connected() const { return FConnected; }
  // MSG_NOSIGNAL turns a send to a closed connection into an error instead of SIGPIPE. A failed
  // ASSERT here leaves only Send, not the calling test.
  void Send(std::string_view AText) {
    ASSERT_EQ(send(FSocket, AText.data(), AText.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(AText.size()));
  }
  // One line with its CR LF, or what came before the end of the stream.
  std::string ReadLine() {
    std::string line;
    char c = 0;
    // Reads one byte at a time, so bytes of a following line stay in the socket. The loop stops
    // after '\n', at end of stream, or on the receive timeout.
    while (line.find('\n') == std::string::npos && recv(FSocket, &c, 1, 0) == 1) {
      line += c;
    }
    return line;
  }
  // Everything up to the end of the stream.
  std::string ReadAll() {
    std::string text;
    char buffer[256];
    ssize_t n = 0;
    // recv returns 0 at an orderly close and -1 on the timeout, so a silent server yields whatever
    // had arrived before.
    while ((n = recv(FSocket, buffer, sizeof buffer, 0)) > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
  }
  void Close() {
    if (FSocket >= 0) {
      close(FSocket);
      FSocket = -1;
    }
  }

private:
  int FSocket = -1;
  bool FConnected = false;
};

// Echoes one line. The tests show the reply always ends in CR LF, so "once\n" comes back as
// "once\r\n". A read on a closed connection throws to the server's exception handling.
void Echo(TIdPeerThread* AThread) {
  TIdTCPServerConnection* connection = AThread->PeerConnection();
  connection->WriteTextLine(connection->ReadTextLine());
}

class TCPServerTest : public ::testing::Test {
protected:
  // A sanitizer's runtime starts its helper thread with the first thread made; it must not
  // count as one of the server's.
  static void SetUpTestSuite() {
    // Joining the empty thread at once leaves only the runtime's side effect, before any fixture
    // takes its counts.
    std::thread([] {}).join();
  }

  // Members are built in declaration order, so both counts are taken after the inactive server
  // exists and include whatever its constructor made.
  TCPServerTest()
      : FServer(std::make_unique<TIdTCPServer>()), FThreads(ThreadCount()),
        FDescriptors(DescriptorCount()) {}

  // Listens on 127.0.0.1 at APort (0: the system's choice); answers the port.
  int Start(int APort = 0) {
    // Port 0 asks the system for a port at activation. Port() read after SetActive(true) gives the
    // real one; before activation it reads 0.
    TIdSocketHandle* binding = FServer->Bindings().AddBinding();
    binding->SetIP("127.0.0.1");
    binding->SetPort(APort);
    FServer->SetActive(true);
    return binding->Port();
  }

  int PeerCount() { return static_cast<int>(FServer->PeerList().Count()); }

  // An echo server with AClients clients connected at once.
  std::vector<std::unique_ptr<TClient>> ConnectEchoClients(int AClients) {
    // The listen queue is sized to the client count, so every connect can complete in the backlog
    // before the listener accepts.
    FServer->SetListenQueue(AClients);
    FServer->OnExecute = Echo;
    const int port = Start();
    std::vector<std::unique_ptr<TClient>> clients;
    for (int i = 0; i < AClients; ++i) {
      clients.push_back(std::make_unique<TClient>(port));
      EXPECT_TRUE(clients.back()->Connected());
    }
    // A connected client need not have a peer thread yet, so this waits until the server counts
    // every one.
    EXPECT_TRUE(WaitUntil([&] { return PeerCount() == AClients; }));
    return clients;
  }

  // Every connection thread and descriptor the server made is gone again.
  void ExpectResourcesBack() {
    // Threads and descriptors are released asynchronously after deactivation; the messages print
    // both counts if they never settle.
    EXPECT_TRUE(WaitUntil([&] { return ThreadCount() == FThreads; }))
        << ThreadCount() << " threads, " << FThreads << " before";
    EXPECT_TRUE(WaitUntil([&] { return DescriptorCount() == FDescriptors; }))
        << DescriptorCount() << " descriptors, " << FDescriptors << " before";
  }

  std::unique_ptr<TIdTCPServer> FServer;
  int FThreads;
  int FDescriptors;
};

TEST_F(TCPServerTest, Defaults) {
  EXPECT_FALSE(FServer->Active());
  EXPECT_EQ(FServer->Bindings().Count(), 0);
  EXPECT_EQ(FServer->DefaultPort(), 0);
  EXPECT_TRUE(FServer->CommandHandlersEnabled());
  EXPECT_EQ(FServer->ListenQueue(), 15);
  EXPECT_EQ(FServer->MaxConnections(), 0);
  EXPECT_EQ(FServer->TerminateWaitTime(), 5000);
  EXPECT_EQ(FServer->ReuseSocket(), rsOSDependent);
  EXPECT_FALSE(FServer->Greeting().HasContent());
  EXPECT_FALSE(FServer->MaxConnectionReply().HasContent());
  EXPECT_EQ(FServer->IOHandler(), nullptr);
  EXPECT_EQ(FServer->Intercept(), nullptr);
  // Reading the manager makes one that the server owns.
  EXPECT_NE(dynamic_cast<TIdThreadMgrDefault*>(FServer->ThreadMgr()), nullptr);
}

TEST_F(TCPServerTest, EchoesTwoHundredConcurrentClients) {
  constexpr int kClients = 200;
  // Every client sends before any reads, so 200 connections are served at once. Each reply must
  // match its own client's line.
  std::vector<std::unique_ptr<TClient>> clients = ConnectEchoClients(kClients);
  for (int i = 0; i < kClients; ++i) {
    clients[i]->Send("line " + std::to_string(i) + "\r\n");
  }
  for (int i = 0; i < kClients; ++i) {
    EXPECT_EQ(clients[i]->ReadLine(), "line " + std::to_string(i) + "\r\n");
  }
  // Destroying the clients closes their sockets, which ends each peer thread, so the peer count
  // falls to 0 while the server stays active.
  clients.clear();
  EXPECT_TRUE(WaitUntil([&] { return PeerCount() == 0; }));
  EXPECT_TRUE(FServer->Active());
  FServer->SetActive(false);
  ExpectResourcesBack();
}

TEST_F(TCPServerTest, MaxConnectionsRefusesWithReplyAndKeepsAccepting) {
  FServer->SetMaxConnections(1);
  // A connection beyond MaxConnections gets the reply as "421 Too busy" plus CR LF and is closed;
  // it is never counted as a peer.
  FServer->MaxConnectionReply().SetCodeAndText(421, "Too busy");
  FServer->OnExecute = Echo;
  const int port = Start();

  auto first = std::make_unique<TClient>(port);
  // Waiting here makes sure the first client holds the one slot before the second connects.
  ASSERT_TRUE(WaitUntil([&] { return PeerCount() == 1; }));
  TClient second(port);
  EXPECT_EQ(second.ReadAll(), "421 Too busy\r\n");
  EXPECT_EQ(PeerCount(), 1);

  first->Send("still here\n");
  EXPECT_EQ(first->ReadLine(), "still here\r\n");
  first.reset();
  ASSERT_TRUE(WaitUntil([&] { return PeerCount() == 0; }));

  // A new client is served once the slot frees, so refusals do not stop the listener.
  TClient third(port);
  third.Send("third\n");
  EXPECT_EQ(third.ReadLine(), "third\r\n");
}

TEST_F(TCPServerTest, ClientClosingAtOnceFiresEventsInOrderOnItsThread) {
  TThreadLog log;
  std::atomic<pid_t> connectionThread{0};
  const auto onThread = [&](TIdPeerThread* AThread, const std::string& AName) {
    // Entries made on any thread other than the connection's own are tagged, so a wrong thread
    // shows up in the log comparison.
    const bool own = CurrentThreadID() == AThread->ThreadID() && !IsMainThread();
    log.Add(AName + (own ? "" : " on a foreign thread"));
    connectionThread = CurrentThreadID();
  };
  FServer->OnConnect = [&](TIdPeerThread* AThread) { onThread(AThread, "connect"); };
  FServer->OnExecute = Echo;
  FServer->OnException = [&](TIdPeerThread* AThread, const std::exception& AException) {
    onThread(AThread, "exception " + ClassOf(AException));
  };
  FServer->OnDisconnect = [&](TIdPeerThread* AThread) { onThread(AThread, "disconnect"); };
  const int port = Start();

  // Connects and closes at once. Echo's read then finds the stream ended, giving connect, an
  // EIdConnClosedGracefully exception, then disconnect, all on the connection's thread.
  TClient(port).Close();
  ASSERT_TRUE(WaitUntil([&] { return log.Entries().size() == 3; }));
  EXPECT_EQ(log.Entries(), (std::vector<std::string>{"connect", "exception EIdConnClosedGracefully",
                                                     "disconnect"}));
  EXPECT_TRUE(WaitUntil([&] { return PeerCount() == 0; }));
  FServer->SetActive(false);
  ExpectResourcesBack();
}

TEST_F(TCPServerTest, WithoutExecuteHandlerEveryConnectionEndsAfterOnePass) {
  TThreadLog log;
  FServer->OnException = [&](TIdPeerThread*, const std::exception& AException) {
    log.Add(ClassOf(AException) + ": " + AException.what());
  };
  FServer->OnDisconnect = [&](TIdPeerThread*) { log.Add("disconnect"); };
  const int port = Start();

  TClient client(port);
  // With no OnExecute, each connection raises EIdNoExecuteSpecified once, reports it, disconnects
  // and writes nothing to the client.
  EXPECT_EQ(client.ReadAll(), "");
  ASSERT_TRUE(WaitUntil([&] { return log.Entries().size() == 2; }));
  EXPECT_EQ(log.Entries(), (std::vector<std::string>{
                               "EIdNoExecuteSpecified: No execute handler found.", "disconnect"}));
  EXPECT_TRUE(WaitUntil([&] { return PeerCount() == 0; }));
}

TEST_F(TCPServerTest, CommandHandlersTakeLinesByFirstWord) {
  TThreadLog log;
  // The disabled handler is added first with the same command; it must be skipped, so the log
  // shows it never ran.
  TIdCommandHandler* disabled = FServer->CommandHandlers().Add();
  disabled->SetCommand("HELO");
  disabled->SetEnabled(false);
  disabled->OnCommand = [&](TIdCommandHandler*, TIdPeerThread*, const std::string&) {
    log.Add("disabled handler ran");
  };
  TIdCommandHandler* helo = FServer->CommandHandlers().Add();
  helo->SetCommand("HELO");
  // AData is the whole received line, so the log holds "helo helo there". The first word "helo"
  // matched "HELO" despite the letter case.
  helo->OnCommand = [&](TIdCommandHandler*, TIdPeerThread* AThread, const std::string& AData) {
    log.Add("helo " + AData);
    AThread->PeerConnection()->WriteTextLine("250 hi");
  };
  FServer->OnBeforeCommandHandler = [&](TIdTCPServer*, const std::string& AData, TIdPeerThread*) {
    log.Add("before " + AData);
  };
  FServer->OnAfterCommandHandler = [&](TIdTCPServer*, TIdPeerThread*) { log.Add("after"); };
  FServer->ReplyUnknownCommand().SetCodeAndText(500, "Unknown");
  const int port = Start();

  TClient client(port);
  client.Send("helo there\r\n");
  EXPECT_EQ(client.ReadLine(), "250 hi\r\n");
  // Both lines arrive in one send and are handled one after another. "heloo" does not match
  // "HELO", and QUIT has no handler, so each gets ReplyUnknownCommand.
  client.Send("heloo\r\nQUIT\r\n");
  EXPECT_EQ(client.ReadLine(), "500 Unknown\r\n");
  EXPECT_EQ(client.ReadLine(), "500 Unknown\r\n");
  client.Close();
  ASSERT_TRUE(WaitUntil([&] { return PeerCount() == 0; }));
  // The before and after hooks wrap every line, including those that only got the unknown-command
  // reply.
  EXPECT_EQ(log.Entries(),
            (std::vector<std::string>{"before helo there", "helo helo there", "after",
                                      "before heloo", "after", "before QUIT", "after"}));
}

TEST_F(TCPServerTest, UnknownCommandWithoutReplyEndsTheConnection) {
  TThreadLog log;
  // The only handler is for HELO and no unknown-command reply is set, so "NOOP" matches nothing.
  FServer->CommandHandlers().Add()->SetCommand("HELO");
  FServer->OnException = [&](TIdPeerThread*, const std::exception& AException) {
    log.Add(ClassOf(AException) + ": " + AException.what());
  };
  FServer->OnAfterCommandHandler = [&](TIdTCPServer*, TIdPeerThread*) { log.Add("after"); };
  const int port = Start();

  TClient client(port);
  client.Send("NOOP\r\n");
  EXPECT_EQ(client.ReadAll(), "");
  ASSERT_TRUE(WaitUntil([&] { return PeerCount() == 0; }));
  // The after hook still runs. Then EIdTCPServerError is reported and the connection ends without
  // a byte written.
  EXPECT_EQ(log.Entries(),
            (std::vector<std::string>{"after", "EIdTCPServerError: No command handler found."}));
}

TEST_F(TCPServerTest, GreetingIsFilledFromReplyTextsAndSentBeforeOnConnect) {
  FServer->ReplyTexts().Add()->SetCodeAndText(220, "Ready");
  // A greeting given only a code takes its text from the ReplyTexts entry with that code; it is
  // sent before OnConnect's own line.
  FServer->Greeting().SetNumericCode(220);
  FServer->OnConnect = [](TIdPeerThread* AThread) {
    AThread->PeerConnection()->WriteTextLine("connected");
  };
  FServer->OnExecute = Echo;
  const int port = Start();

  // Several at once: every connection thread fills the one greeting.
  std::vector<std::unique_ptr<TClient>> clients;
  for (int i = 0; i < 8; ++i) {
    clients.push_back(std::make_unique<TClient>(port));
  }
  for (auto& client : clients) {
    EXPECT_EQ(client->ReadLine(), "220 Ready\r\n");
    EXPECT_EQ(client->ReadLine(), "connected\r\n");
  }
}

TEST_F(TCPServerTest, DeactivationWithIdleClientsEndsAfterTheFirstPoll) {
  std::vector<std::unique_ptr<TClient>> clients = ConnectEchoClients(50);

  const auto started = Clock::now();
  // Fifty threads blocked in ReadTextLine must all stop within one second. After that no peers
  // remain and each client sees its stream end.
  FServer->SetActive(false);
  EXPECT_LT(Clock::now() - started, milliseconds(1000));
  EXPECT_FALSE(FServer->Active());
  EXPECT_EQ(PeerCount(), 0);
  EXPECT_EQ(clients.front()->ReadAll(), "");
  clients.clear();
  ExpectResourcesBack();
}

TEST_F(TCPServerTest, TerminateTimeoutLeavesTheServerActiveUntilTheNextDeactivation) {
  const int port = Start();
  // Even with no connections, stopping takes longer than 249 ms here, so deactivation throws
  // EIdTerminateThreadTimeout.
  FServer->SetTerminateWaitTime(249);
  try {
    FServer->SetActive(false);
    FAIL() << "no time-out";
  } catch (const EIdTerminateThreadTimeout& e) {
    EXPECT_STREQ(e.what(), "Terminate Thread Timeout");
  }
  // After the time-out the server still reports itself active, yet its listening socket is already
  // closed.
  EXPECT_TRUE(FServer->Active());
  // The listeners are gone all the same.
  EXPECT_FALSE(TClient(port).Connected());

  FServer->SetTerminateWaitTime(5000);
  const auto started = Clock::now();
  // With the normal wait the second deactivation finishes, and everything the server made is
  // released.
  FServer->SetActive(false);
  EXPECT_LT(Clock::now() - started, milliseconds(1000));
  EXPECT_FALSE(FServer->Active());
  ExpectResourcesBack();
}

TEST_F(TCPServerTest, RepeatedWritesOfActiveDoNothing) {
  FServer->SetActive(false);
  FServer->OnExecute = Echo;
  // No binding and DefaultPort 0: one binding on every address at a port the system picks.
  FServer->SetActive(true);
  ASSERT_EQ(FServer->Bindings().Count(), 1);
  const int port = FServer->Bindings().Items(0)->Port();
  EXPECT_NE(port, 0);
  // Activating an active server does nothing: no second binding, and the system-chosen port is
  // kept.
  FServer->SetActive(true);
  EXPECT_EQ(FServer->Bindings().Count(), 1);
  EXPECT_EQ(FServer->Bindings().Items(0)->Port(), port);

  TClient client(port);
  client.Send("once\n");
  EXPECT_EQ(client.ReadLine(), "once\r\n");
  client.Close();
  FServer->SetActive(false);

  const auto started = Clock::now();
  // Deactivating an inactive server returns at once.
  FServer->SetActive(false);
  EXPECT_LT(Clock::now() - started, milliseconds(200));
  ExpectResourcesBack();
}

TEST_F(TCPServerTest, RestartsAtOnceOnThePortItJustServed) {
  // The server closes first, which leaves its side of each connection in TIME_WAIT.
  FServer->OnExecute = [](TIdPeerThread* AThread) {
    AThread->PeerConnection()->WriteTextLine("bye");
    AThread->PeerConnection()->DropConnection();
  };
  const int port = Start();
  // Each of the three connections leaves the server's side in TIME_WAIT on the port.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(TClient(port).ReadAll(), "bye\r\n");
  }
  FServer->SetActive(false);

  // The binding keeps the port it was given, so reactivation binds that same port despite the
  // TIME_WAIT connections.
  FServer->SetActive(true);
  EXPECT_EQ(FServer->Bindings().Items(0)->Port(), port);
  EXPECT_EQ(TClient(port).ReadAll(), "bye\r\n");
}

TEST_F(TCPServerTest, PortThatAnotherSocketListensOnFailsToBind) {
  TIdSocketHandle other;
  other.SetIP("127.0.0.1");
  other.OpenSocket();
  other.BindToAddress();
  other.StartListening(1);

  // Whatever the ReuseSocket setting, a port with an active listener cannot be bound. Bindings are
  // cleared each round so only the conflicting one is tried.
  for (const TIdReuseSocket reuse : {rsOSDependent, rsTrue, rsFalse}) {
    SCOPED_TRACE(static_cast<int>(reuse));
    FServer->Bindings().Clear();
    FServer->SetReuseSocket(reuse);
    try {
      Start(other.Port());
      FAIL() << "bound a port in use";
    } catch (const EIdCouldNotBindSocket& e) {
      EXPECT_STREQ(e.what(), "Could not bind socket. Address and port are already in use.");
    }
    EXPECT_FALSE(FServer->Active());
  }
}

TEST_F(TCPServerTest, FailedActivationStopsTheListenersAlreadyStarted) {
  TIdSocketHandle other;
  other.SetIP("127.0.0.1");
  other.OpenSocket();
  other.BindToAddress();
  other.StartListening(1);

  TIdSocketHandle* first = FServer->Bindings().AddBinding();
  first->SetIP("127.0.0.1");
  TIdSocketHandle* second = FServer->Bindings().AddBinding();
  second->SetIP("127.0.0.1");
  second->SetPort(other.Port());
  // The first binding listens, then the second fails to bind. The exception must leave the server
  // inactive.
  EXPECT_THROW(FServer->SetActive(true), EIdCouldNotBindSocket);
  EXPECT_FALSE(FServer->Active());
  const int firstPort = first->Port();
  ASSERT_NE(firstPort, 0);
  // The first binding keeps its chosen port number, but its listener was closed when activation
  // failed.
  EXPECT_FALSE(TClient(firstPort).Connected());

  // Emptying the bindings, as a restart does, is safe and the next activation works.
  FServer->Bindings().Clear();
  FServer->OnExecute = Echo;
  // Start() returns the new port, which the client connects to.
  TClient client(Start());
  client.Send("up\n");
  EXPECT_EQ(client.ReadLine(), "up\r\n");
}

// While Failing is set, answers every connection that waits to be accepted with the
// error of a process out of descriptors, leaving it pending as that error does. (Using the
// descriptors up for real would also starve the sanitizers' runtime.)
class TFailingIOHandler : public TIdServerIOHandlerSocket {
public:
  using TIdServerIOHandlerSocket::TIdServerIOHandlerSocket;

  // Starts true so that the very first accept fails.
  std::atomic<bool> Failing{true};

  // While failing, waits in 100 ms steps for a pending connection and gives up with nullptr once
  // the listener thread is stopped. It then throws without accepting, so the next call finds the
  // listener readable at once.
  std::unique_ptr<TIdIOHandler> AcceptConnection(TIdStackSocketHandle AListener,
                                                 TIdThread* AThread) override {
    if (!Failing) {
      return TIdServerIOHandlerSocket::AcceptConnection(AListener, AThread);
    }
    while (!TIdSocketHandle::WaitHandleReadable(AListener, 100)) {
      if (AThread->IsStopped()) {
        return nullptr;
      }
    }
    throw EIdSocketError(10024, SocketStack->SocketErrorText(10024));
  }
};

TEST_F(TCPServerTest, AcceptFailuresAreReportedWithoutSpinningUntilTheCauseIsGone) {
  TThreadLog log;
  std::atomic<bool> onListenerThread{true};
  FServer->OnListenException = [&](TIdListenerThread* AThread, const std::exception& AException) {
    // Once a report arrives on any other thread the flag stays false.
    onListenerThread = onListenerThread && CurrentThreadID() == AThread->ThreadID();
    const auto* socketError = dynamic_cast<const EIdSocketError*>(&AException);
    log.Add(socketError ? std::to_string(socketError->SocketErrorCode()) : ClassOf(AException));
  };
  FServer->OnExecute = Echo;
  // Owned by the server, so that it outlives the listener whatever the test's outcome.
  auto* handler = new TFailingIOHandler(FServer.get());
  FServer->SetIOHandler(handler);
  const int port = Start();

  TClient client(port);
  ASSERT_TRUE(client.Connected());
  // In this half second, no more than 15 reports shows the listener pauses between failed accepts
  // instead of retrying at once.
  std::this_thread::sleep_for(milliseconds(500));
  const std::size_t failures = log.Entries().size();
  // Clearing the flag lets the same pending client be accepted and served as usual.
  handler->Failing = false;

  EXPECT_GE(failures, 1u);
  EXPECT_LE(failures, 15u) << "the listener spins";
  EXPECT_EQ(log.Entries().front(), "10024");
  EXPECT_TRUE(onListenerThread);
  client.Send("later\n");
  EXPECT_EQ(client.ReadLine(), "later\r\n");
}

TEST_F(TCPServerTest, DestructionWaitsForConnectionThreadsThatOutlastTheWait) {
  std::atomic<bool> disconnected{false};
  FServer->SetTerminateWaitTime(0);
  // With a wait of 0 and a 300 ms stall after the failed read, the connection thread outlasts the
  // terminate wait.
  FServer->OnExecute = [](TIdPeerThread* AThread) {
    try {
      Echo(AThread);
    } catch (const std::exception&) {
      // Still busy for a while after its socket was closed.
      std::this_thread::sleep_for(milliseconds(300));
      throw;
    }
  };
  FServer->OnDisconnect = [&](TIdPeerThread*) { disconnected = true; };
  TClient client(Start());
  ASSERT_TRUE(WaitUntil([&] { return PeerCount() == 1; }));
  // Destroying the server closes the connection, which makes Echo's read throw. The destructor
  // still waits for the thread, so OnDisconnect has run before reset returns.
  FServer.reset();
  EXPECT_TRUE(disconnected);
  client.Close();
  ExpectResourcesBack();
}

TEST_F(TCPServerTest, DestroyedThreadManagerIsForgottenAndItsThreadsStillEnd) {
  auto manager = std::make_unique<TIdThreadMgrDefault>(nullptr);
  FServer->SetThreadMgr(manager.get());
  FServer->SetTerminateWaitTime(0);
  FServer->OnExecute = Echo;
  TClient client(Start());
  ASSERT_TRUE(WaitUntil([&] { return PeerCount() == 1; }));

  // Destroying the external manager while a connection runs ends that connection; the client sees
  // end of stream and the peer count falls to 0.
  manager.reset();
  EXPECT_EQ(client.ReadAll(), "");
  EXPECT_TRUE(WaitUntil([&] { return PeerCount() == 0; }));
  FServer->SetTerminateWaitTime(5000);
  // Deactivating later does not touch the destroyed manager, and every thread and descriptor still
  // comes back.
  FServer->SetActive(false);
  client.Close();
  ExpectResourcesBack();
}

TEST_F(TCPServerTest, ActiveWrittenWhileLoadingIsAppliedWhenLoadingCompletes) {
  FServer->OnExecute = Echo;
  FServer->BeginLoading();
  TIdSocketHandle* binding = FServer->Bindings().AddBinding();
  binding->SetIP("127.0.0.1");
  // While loading, SetActive(true) is only recorded; nothing binds, so the port is still 0 until
  // EndLoading applies it.
  FServer->SetActive(true);
  EXPECT_EQ(binding->Port(), 0);
  FServer->EndLoading();
  EXPECT_TRUE(FServer->Active());

  TClient client(binding->Port());
  client.Send("loaded\n");
  EXPECT_EQ(client.ReadLine(), "loaded\r\n");
}

// Upper-cases every received byte.
class TUpperIntercept : public TIdConnectionIntercept {
public:
  using TIdConnectionIntercept::TIdConnectionIntercept;
  void Receive(TIdSimpleBuffer& AChunk) override {
    // Rewrites the unread bytes in place before the connection reads them, so Echo sends the line
    // back upper-cased.
    for (char* c = AChunk.DataStart(); c != AChunk.DataStart() + AChunk.UnreadSize(); ++c) {
      *c = static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
    }
  }
  void Send(TIdSimpleBuffer&) override {}
  void Disconnect() override {}
};

class TUpperServerIntercept : public TIdServerIntercept {
public:
  using TIdServerIntercept::TIdServerIntercept;
  // Gives every accepted connection its own new intercept.
  TIdConnectionIntercept* Accept(TIdTCPConnection* AConnection) override {
    return new TUpperIntercept(AConnection);
  }
};

TEST_F(TCPServerTest, ServerInterceptGivesEachConnectionItsIntercept) {
  TUpperServerIntercept intercept(nullptr);
  FServer->SetIntercept(&intercept);
  FServer->OnExecute = Echo;
  const int port = Start();
  TClient first(port);
  TClient second(port);
  first.Send("quiet\n");
  second.Send("calm\n");
  // Both clients come back upper-cased, so each connection got an intercept from the server's one.
  EXPECT_EQ(first.ReadLine(), "QUIET\r\n");
  EXPECT_EQ(second.ReadLine(), "CALM\r\n");
}

} // namespace
} // namespace quillet
