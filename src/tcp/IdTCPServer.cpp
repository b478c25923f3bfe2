/*
 * Runs a threaded TCP server. Activation opens, binds and listens on every binding and starts one
 * listener thread per binding. Each listener cycle accepts a connection and hands it to a peer
 * thread taken from the thread manager. The peer thread greets the client; on each cycle it either
 * reads a line for the first matching enabled command handler, or calls OnExecute when no handlers
 * are used. PeerList, under its lock, records every started peer thread until the thread's
 * TearDown removes it and returns it to the manager. Deactivation stops the listeners, drops every
 * peer socket and waits for PeerList to empty.
 */
#include "tcp/IdTCPServer.h"

#include "connection/IdServerIOHandlerSocket.h"
#include "core/IdThreadMgrDefault.h"
#include "core/IdThreadSafe.h"
#include "platform/SysUtils.h"
#include "protocol/IdGlobal.h"

#include <algorithm>
#include <utility>

namespace quillet {

namespace {

// Connection threads run protocol handlers only; the default 8 MiB stack is far more.
constexpr std::size_t kPeerThreadStackSize = 1024 * 1024;
// Deactivation checks in these steps whether the connection threads have ended.
constexpr int kTerminatePollMs = 250;
// After an accept failure the listener waits this long (in slices, so that a stop is seen)
// before it tries again: a cause that lasts, such as running out of descriptors, would
// otherwise make it spin.
constexpr int kAcceptRetryPauseMs = 100;
// The pause is at most 100 / 10 = 10 sleeps, so a stop request is noticed within about 10 ms.
constexpr int kAcceptRetrySliceMs = 10;

} // namespace

// ---------------------------------------------------------------------------- commands

bool TIdCommandHandler::Check(const std::string& AData, TIdPeerThread* AThread) {
  // Compares the first space-separated word case-insensitively with FCommand, so "quit now"
  // matches a handler for "QUIT". OnCommand receives the whole line, and a match counts as taken
  // even without OnCommand.
  std::string rest = AData;
  if (!SameText(CutToken(rest, " "), FCommand)) {
    return false;
  }
  if (OnCommand) {
    OnCommand(this, AThread, AData);
  }
  return true;
}

// ---------------------------------------------------------------------------- listener

void TIdListenerThread::AfterCycles() {
  // Closes this listener's socket once its cycles have ended.
  FListenHandle->ReleaseSocket();
}

// Each cycle keeps accepting until one connection is placed on a running peer thread; connections
// turned away by MaxConnections do not end the cycle.
void TIdListenerThread::Cycle() {
  if (!FHostServer) {
    return;
  }
  TIdTCPServer& server = *FHostServer;
  std::unique_ptr<TIdTCPServerConnection> connection;
  TIdPeerThread* peer = nullptr;
  try {
    for (;;) {
      connection = std::make_unique<TIdTCPServerConnection>(&server);
      std::unique_ptr<TIdIOHandler> handler =
          server.IOHandler()->AcceptConnection(FListenHandle->SocketId(), this);
      // No handler means the accept produced no connection, so this listener stops cycling.
      if (!handler) {
        connection.reset();
        StopCycles();
        return;
      }
      TIdThread* acquired = server.ThreadMgr()->AcquireThread();
      peer = dynamic_cast<TIdPeerThread*>(acquired);
      // The manager must hand out a TIdPeerThread; any other thread is taken out of its live list
      // and freed before the error is thrown.
      if (!peer) {
        server.ThreadMgr()->LiveThreads().Remove(acquired);
        acquired->Free();
        throw EIdThreadClassNotSpecified(RSThreadClassNotSpecified);
      }
      // Kept before the move, because the connection now belongs to the peer thread; the accepted
      // IO handler is then owned by the connection.
      TIdTCPServerConnection* accepted = connection.get();
      peer->SetPeerConnection(std::move(connection));
      accepted->SetIOHandler(handler.release());
      accepted->SetOwnsIOHandler(true);

      // ListCountBelow asks whether PeerList holds fewer entries than the maximum. With
      // MaxConnections 10 and 10 peers listed, the client gets MaxConnectionReply and is dropped.
      // A value of 0 or less means no limit.
      if (server.MaxConnections() > 0 &&
          !ListCountBelow(&server.PeerList(),
                          static_cast<std::uint32_t>(server.MaxConnections()))) {
        server.ThreadMgr()->LiveThreads().Remove(peer);
        accepted->WriteReply(server.MaxConnectionReply());
        accepted->DropConnection();
        // The thread never ran: without its connection, its TearDown returns nothing.
        peer->SetPeerConnection(nullptr);
        // peer is cleared as it is freed, so the catch below cannot free it a second time.
        std::exchange(peer, nullptr)->Free();
        continue;
      }
      // Listed before it starts, so its TearDown always finds it there to remove.
      server.PeerList().Add(peer);
      std::exchange(peer, nullptr)->StartCycles();
      return;
    }
  } catch (const std::exception& e) {
    // A null peer means the failure came while accepting or acquiring, not after a thread was
    // placed. Only in that case does the listener pause before trying again.
    const bool accepting = peer == nullptr;
    if (peer) {
      server.ThreadMgr()->LiveThreads().Remove(peer);
      peer->SetPeerConnection(nullptr);
      peer->Free();
    }
    connection.reset();
    server.ReportListenException(this, e);
    if (accepting) {
      for (int waited = 0; waited < kAcceptRetryPauseMs && !IsStopped();
           waited += kAcceptRetrySliceMs) {
        SleepMilliseconds(kAcceptRetrySliceMs);
      }
    }
  }
}

// ---------------------------------------------------------------------------- peer thread

TIdPeerThread::TIdPeerThread(bool ACreateSuspended)
    : TIdThread(ACreateSuspended, kPeerThreadStackSize) {}

void TIdPeerThread::BeforeCycles() {
  try {
    // A missing connection or handler, or a failing AfterAccepted, marks the thread to free itself
    // on termination before the error propagates.
    if (!FPeerConnection || !FPeerConnection->IOHandler()) {
      throw EIdTCPServerError("");
    }
    FPeerConnection->IOHandler()->AfterAccepted();
  } catch (...) {
    SetFreeOnTerminate(true);
    throw;
  }
  TIdTCPServer& server = *FPeerConnection->Server();
  // An intercept, when set, wraps the connection before the greeting is written.
  if (server.Intercept()) {
    FPeerConnection->SetIntercept(server.Intercept()->Accept(FPeerConnection.get()));
  }
  server.PeerConnected(this);
  // The greeting or OnConnect may have closed the connection; in that case no cycle runs.
  if (!FPeerConnection->IsConnected()) {
    StopCycles();
  }
}

void TIdPeerThread::Cycle() {
  TIdTCPServerConnection& connection = *FPeerConnection;
  TIdTCPServer& server = *connection.Server();
  // A client that goes away is the ordinary end of a connection: reported, not fatal.
  try {
    // ServeConnection answers false only when command handlers are not in use and OnExecute is
    // unset.
    if (!server.ServeConnection(this)) {
      throw EIdNoExecuteSpecified(RSNoExecuteSpecified);
    }
  } catch (const EIdSocketError& e) {
    server.ReportPeerException(this, e);
    // Abort and reset drop the connection so the IsConnected check below ends the cycles. Other
    // socket errors are only reported.
    if (e.SocketErrorCode() == Id_WSAECONNABORTED || e.SocketErrorCode() == Id_WSAECONNRESET) {
      connection.DropConnection();
    }
  } catch (const EIdClosedSocket& e) {
    server.ReportPeerException(this, e);
  } catch (const EIdConnClosedGracefully& e) {
    server.ReportPeerException(this, e);
  } catch (const std::exception& e) {
    server.ReportPeerException(this, e);
    // Any other exception is reported and then passed on to the thread.
    throw;
  }
  if (!connection.IsConnected()) {
    StopCycles();
  }
}

// Raises OnDisconnect once, after the last cycle.
void TIdPeerThread::AfterCycles() {
  FPeerConnection->Server()->PeerDisconnected(this);
}

void TIdPeerThread::TearDown() {
  // The base teardown runs first; then the thread leaves PeerList and goes back to the manager,
  // and the connection is destroyed last. A thread without a connection skips the release, which
  // is why the listener clears it before freeing an unstarted thread.
  TIdThread::TearDown();
  if (FPeerConnection && FPeerConnection->Server()) {
    FPeerConnection->Server()->ReleasePeerThread(this);
  }
  FPeerConnection.reset();
}

// ---------------------------------------------------------------------------- server

TIdTCPServer::TIdTCPServer(TComponent* AOwner) : TIdComponent(AOwner) {
  FBindings = std::make_unique<TIdSocketHandles>(this);
  FReplyTexts = std::make_unique<TIdRFCReplies>(this);
  FCommandHandlers = std::make_unique<TIdCommandHandlers>();
  FCommandHandlersEnabled = true;
  FGreeting = std::make_unique<TIdRFCReply>(nullptr);
  FMaxConnectionReply = std::make_unique<TIdRFCReply>(nullptr);
  FPeerList = std::make_unique<TThreadList<TIdPeerThread*>>();
  FThreadType = ConstructThread<TIdPeerThread>;
  FReplyUnknownCommand = std::make_unique<TIdRFCReply>(nullptr);
  // 5000 ms gives EndPeerThreads 20 polls of 250 ms; FListenQueue is the backlog passed to each
  // binding's listen.
  FTerminateWaitTime = 5000;
  FListenQueue = 15;
}

TIdTCPServer::~TIdTCPServer() {
  // A failed deactivation is swallowed; the loop below then drops peer sockets every 250 ms until
  // PeerList is empty, with no time limit.
  try {
    SetActive(false);
  } catch (const std::exception&) {
    // A destructor cannot raise; the threads are waited for below.
  }
  // A connection thread still running reaches into this server until its TearDown.
  while (!ListCountBelow(FPeerList.get(), 1)) {
    DropPeerSockets();
    SleepMilliseconds(kTerminatePollMs);
  }
  // Only an IO handler the server owns is deleted.
  if (FIOHandler && FOwnsIOHandler) {
    delete std::exchange(FIOHandler, nullptr);
  }
  FBindings.reset();
  FReplyUnknownCommand.reset();
  FReplyTexts.reset();
  FPeerList.reset();
  FMaxConnectionReply.reset();
  FGreeting.reset();
  FCommandHandlers.reset();
}

void TIdTCPServer::SetActive(bool AValue) {
  // While loading, the value is only stored; Loaded applies it once all properties are set.
  if (IsLoading()) {
    FActive = AValue;
    return;
  }
  if (AValue == FActive) {
    return;
  }
  if (AValue) {
    Activate();
  } else {
    Deactivate();
  }
}

void TIdTCPServer::Loaded() {
  TIdComponent::Loaded();
  // FActive is cleared first so that SetActive sees a change and actually activates.
  if (FActive) {
    FActive = false;
    SetActive(true);
  }
}

void TIdTCPServer::Activate() {
  // Command handlers are prepared only on the first activation.
  if (!FHandlersPrepared) {
    FHandlersPrepared = true;
    PrepareCommandHandlers();
  }
  // A server with no bindings listens on one default binding.
  if (FBindings->Count() == 0) {
    FBindings->AddBinding();
  }
  ThreadMgr()->SetThreadType(FThreadType);
  // A default socket IO handler is created, and owned, when none was assigned.
  if (!FIOHandler) {
    SetIOHandler(new TIdServerIOHandlerSocket(this));
    FOwnsIOHandler = true;
  }
  FListenerList = std::make_unique<TThreadList<TIdListenerThread*>>();
  try {
    FIOHandler->PrepareListening();
    for (int i = 0; i < FBindings->Count(); ++i) {
      TIdSocketHandle* binding = FBindings->Items(i);
      binding->OpenSocket(Id_SOCK_STREAM, 0);
      // Only rsTrue sets SO_REUSEADDR here, before the bind.
      if (FReuseSocket == rsTrue) {
        const std::int32_t on = 1;
        binding->SetOption(Id_SOL_SOCKET, Id_SO_REUSEADDR, &on, sizeof(on));
      }
      binding->BindToAddress();
      binding->StartListening(FListenQueue);
      TThreadPtr<TIdListenerThread> listener(CreateThread<TIdListenerThread>(this, binding));
      // The listener is listed before it starts, so HaltListeners finds every running listener.
      FListenerList->Add(listener.get());
      listener.release()->StartCycles();
    }
  } catch (...) {
    // Listeners left running on an inactive server would outlive it and its bindings.
    HaltListeners();
    throw;
  }
  // FActive becomes true only once every binding listens.
  FActive = true;
}

void TIdTCPServer::Deactivate() {
  // If the peers do not end in time, the owned manager is still released when no peers remain, and
  // the timeout propagates with FActive left true.
  HaltListeners();
  try {
    EndPeerThreads();
  } catch (...) {
    ReleaseOwnThreadMgr();
    throw;
  }
  ReleaseOwnThreadMgr();
  FActive = false;
}

void TIdTCPServer::HaltListeners() {
  if (!FListenerList) {
    return;
  }
  {
    auto listeners = FListenerList->LockList();
    for (TIdListenerThread* listener : *listeners) {
      // The listener sees the request within one accept slice. Its socket is closed only
      // once it has ended: closed earlier, the descriptor number could go to another
      // socket while the listener still waits on that number. (A listener stopped before
      // its first cycle never reaches AfterCycles.)
      listener->RequestTerminate();
      listener->WaitFor();
      listener->ListenHandle()->ReleaseSocket();
      listener->Free();
    }
    listeners->clear();
  }
  FListenerList.reset();
}

void TIdTCPServer::DropPeerSockets() {
  // Dropping each socket makes a peer blocked in a read fail, so its cycles end. The list stays
  // locked throughout, so no peer can leave in the middle of the walk.
  auto peers = FPeerList->LockList();
  for (TIdPeerThread* peer : *peers) {
    peer->PeerConnection()->DropSocket();
  }
}

void TIdTCPServer::EndPeerThreads() {
  DropPeerSockets();
  // With 5000 ms this is 20 polls, about 5 s; the threads leave PeerList in their own TearDown.
  for (int poll = 0; poll < FTerminateWaitTime / kTerminatePollMs; ++poll) {
    SleepMilliseconds(kTerminatePollMs);
    if (ListCountBelow(FPeerList.get(), 1)) {
      return;
    }
  }
  throw EIdTerminateThreadTimeout(RSTerminateThreadTimeout);
}

void TIdTCPServer::ReleaseOwnThreadMgr() {
  TIdThreadMgr* manager = nullptr;
  {
    auto peers = FPeerList->LockList();
    // Only a manager the server created itself is deleted, and only when no peer thread still has
    // to be returned to it.
    if (!FOwnsThreadMgr || !peers->empty()) {
      return;
    }
    // Unset first, so that its removal notification does not match any more.
    manager = std::exchange(FThreadMgr, nullptr);
    FOwnsThreadMgr = false;
  }
  delete manager;
}

void TIdTCPServer::ReleasePeerThread(TIdPeerThread* AThread) {
  // Called from each peer's TearDown. The thread is returned to the manager while PeerList is
  // still locked, which orders the return against Notification clearing FThreadMgr under the same
  // lock.
  auto peers = FPeerList->LockList();
  const auto it = std::find(peers->begin(), peers->end(), AThread);
  if (it != peers->end()) {
    peers->erase(it);
  }
  if (FThreadMgr) {
    FThreadMgr->ReturnThread(AThread);
  } else {
    // Its manager is gone: the thread disposes of itself, as a returned one does.
    AThread->SetFreeOnTerminate(true);
    AThread->RequestTerminate();
  }
}

void TIdTCPServer::SetBindings(const TIdSocketHandles& AValue) {
  FBindings->Assign(AValue);
}

void TIdTCPServer::SetDefaultPort(int AValue) {
  FBindings->SetDefaultPort(AValue);
}

void TIdTCPServer::SetIntercept(TIdServerIntercept* AValue) {
  // FreeNotification lets Notification clear the pointer when the intercept is destroyed.
  FIntercept = AValue;
  if (AValue) {
    FreeNotification(AValue);
  }
}

void TIdTCPServer::SetIOHandler(TIdServerIOHandler* AValue) {
  // Storing the handler already held must not free it.
  if (AValue == FIOHandler) {
    return;
  }
  if (FIOHandler && FOwnsIOHandler) {
    // The old owned handler is deleted with its flag cleared, and the new handler starts unowned;
    // Activate marks the one it creates as owned.
    FOwnsIOHandler = false;
    delete FIOHandler;
  }
  FIOHandler = AValue;
  if (AValue) {
    FreeNotification(AValue);
  }
}

TIdThreadMgr* TIdTCPServer::ThreadMgr() {
  if (!FThreadMgr) {
    // Created on first use and marked owned, so ReleaseOwnThreadMgr may delete it.
    SetThreadMgr(new TIdThreadMgrDefault(this));
    FOwnsThreadMgr = true;
  }
  return FThreadMgr;
}

void TIdTCPServer::SetThreadMgr(TIdThreadMgr* AValue) {
  if (AValue == FThreadMgr) {
    return;
  }
  // Only a manager the server owns is deleted when it is replaced.
  if (FOwnsThreadMgr) {
    delete FThreadMgr;
    FOwnsThreadMgr = false;
  }
  FThreadMgr = AValue;
  if (AValue) {
    FreeNotification(AValue);
  }
}

void TIdTCPServer::Notification(TComponent* AComponent, TOperation AOperation) {
  TIdComponent::Notification(AComponent, AOperation);
  if (AOperation != opRemove) {
    return;
  }
  if (AComponent == FThreadMgr) {
    // The notice comes from the manager's destructor, when the manager can no longer take
    // threads back: it is forgotten first, and ending threads dispose of themselves.
    {
      auto peers = FPeerList->LockList();
      FThreadMgr = nullptr;
    }
    try {
      EndPeerThreads();
    } catch (const EIdTerminateThreadTimeout&) {
      // Raised inside the manager's destructor it would end the process.
    }
  }
  if (AComponent == FIntercept) {
    FIntercept = nullptr;
  }
  if (AComponent == FIOHandler) {
    FIOHandler = nullptr;
  }
}

void TIdTCPServer::PeerConnected(TIdPeerThread* AThread) {
  std::string greeting;
  {
    // FGreeting is shared by every peer thread and FillTextFromTable changes it, so it is filled
    // and rendered under FGreetingLock, while the write to the client happens outside the lock. An
    // empty greeting is written as an empty string.
    std::lock_guard lock(FGreetingLock);
    FReplyTexts->FillTextFromTable(FGreeting.get());
    if (FGreeting->HasContent()) {
      greeting = FGreeting->RenderReply();
    }
  }
  AThread->PeerConnection()->WriteText(greeting);
  DoConnect(AThread);
}

void TIdTCPServer::PeerDisconnected(TIdPeerThread* AThread) {
  DoDisconnect(AThread);
}

bool TIdTCPServer::ServeConnection(TIdPeerThread* AThread) {
  // When command handlers are switched off or none are listed, the connection is served by
  // OnExecute.
  if (!FCommandHandlersEnabled || FCommandHandlers->Count() == 0) {
    return DoExecute(AThread);
  }
  TIdTCPServerConnection& connection = *AThread->PeerConnection();
  if (!connection.IsConnected()) {
    return true;
  }
  // Reads one line ended by a line feed, with the default timeout; an empty line is skipped
  // without calling any handler.
  const std::string line = connection.ReadTextLine("\n", IdTimeoutDefault, 0);
  if (line.empty()) {
    return true;
  }
  DoBeforeCommandHandler(line, AThread);
  try {
    bool taken = false;
    // The first enabled handler whose Check accepts the line stops the search.
    for (int i = 0; i < FCommandHandlers->Count() && !taken; ++i) {
      TIdCommandHandler* handler = FCommandHandlers->Items(i);
      taken = handler->Enabled() && handler->Check(line, AThread);
    }
    if (!taken) {
      HandleUnknownCommand(line, AThread);
    }
  } catch (...) {
    // DoAfterCommandHandler runs on both the normal and the exception path.
    DoAfterCommandHandler(AThread);
    throw;
  }
  DoAfterCommandHandler(AThread);
  return true;
}

void TIdTCPServer::HandleUnknownCommand(const std::string& ALine, TIdPeerThread* AThread) {
  // OnNoCommandHandler takes precedence. Without it FReplyUnknownCommand is sent, and if that
  // reply has no content the line raises an error.
  if (OnNoCommandHandler) {
    OnNoCommandHandler(this, ALine, AThread);
    return;
  }
  if (!FReplyUnknownCommand->HasContent()) {
    throw EIdTCPServerError(RSNoCommandHandlerFound);
  }
  AThread->PeerConnection()->WriteReply(*FReplyUnknownCommand);
}

void TIdTCPServer::ReportPeerException(TIdPeerThread* AThread, const std::exception& AException) {
  if (OnException) {
    OnException(AThread, AException);
  }
}

void TIdTCPServer::ReportListenException(TIdListenerThread* AThread,
                                         const std::exception& AException) {
  if (OnListenException) {
    OnListenException(AThread, AException);
  }
}

void TIdTCPServer::DoConnect(TIdPeerThread* AThread) {
  if (OnConnect) {
    OnConnect(AThread);
  }
}

void TIdTCPServer::DoDisconnect(TIdPeerThread* AThread) {
  if (OnDisconnect) {
    OnDisconnect(AThread);
  }
}

bool TIdTCPServer::DoExecute(TIdPeerThread* AThread) {
  // false tells the peer thread's Cycle that no execution handler exists.
  if (!OnExecute) {
    return false;
  }
  OnExecute(AThread);
  return true;
}

void TIdTCPServer::DoBeforeCommandHandler(const std::string& ALine, TIdPeerThread* AThread) {
  if (OnBeforeCommandHandler) {
    OnBeforeCommandHandler(this, ALine, AThread);
  }
}

void TIdTCPServer::DoAfterCommandHandler(TIdPeerThread* AThread) {
  if (OnAfterCommandHandler) {
    OnAfterCommandHandler(this, AThread);
  }
}

} // namespace quillet
