#pragma once

#include "connection/IdServerIOHandler.h"
#include "connection/IdTCPConnection.h"
#include "core/IdComponent.h"
#include "core/IdRFCReply.h"
#include "core/IdThread.h"
#include "core/IdThreadMgr.h"
#include "platform/Collection.h"
#include "platform/ThreadList.h"
#include "socket/IdSocketHandle.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace quillet {

QUILLET_EXCEPTION(EIdTCPServerError, EIdException);
QUILLET_EXCEPTION(EIdTerminateThreadTimeout, EIdTCPServerError);
QUILLET_EXCEPTION(EIdNoExecuteSpecified, EIdTCPServerError);

inline constexpr const char* RSTerminateThreadTimeout = "Terminate Thread Timeout";
inline constexpr const char* RSNoExecuteSpecified = "No execute handler found.";
inline constexpr const char* RSNoCommandHandlerFound = "No command handler found.";

// Only rsTrue sets the address-reuse option on listening sockets.
enum TIdReuseSocket : std::uint8_t { rsOSDependent, rsTrue, rsFalse };

class TIdTCPServer;
class TIdPeerThread;
class TIdListenerThread;

// The connection a listener accepted, tied to its server.
class TIdTCPServerConnection : public TIdTCPConnection {
public:
  // AServer is not owned; the connection has no owner component.
  explicit TIdTCPServerConnection(TIdTCPServer* AServer)
      : TIdTCPConnection(nullptr), FServer(AServer) {}

  TIdTCPServer* Server() const { return FServer; }

private:
  TIdTCPServer* FServer; // not owned
};

// Gives each new connection its own connection intercept.
class TIdServerIntercept : public TIdBaseComponent {
public:
  using TIdBaseComponent::TIdBaseComponent;

  // Called on the connection's thread. The answer belongs to that connection alone: make
  // it with AConnection as its owner so that it goes with the connection.
  virtual TIdConnectionIntercept* Accept(TIdTCPConnection* AConnection) = 0;
};

class TIdCommandHandler;
using TIdCommandEvent = std::function<void(TIdCommandHandler* ASender, TIdPeerThread* AThread,
                                           const std::string& AData)>;

// A line command: takes a line whose first word is Command, without regard to case.
class TIdCommandHandler : public TCollectionItem {
public:
  explicit TIdCommandHandler(TCollection* ACollection) : TCollectionItem(ACollection) {}

  const std::string& Command() const { return FCommand; }
  void SetCommand(std::string AValue) { FCommand = std::move(AValue); }
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool AValue) { FEnabled = AValue; }

  // Fired on the connection thread with the whole line.
  TIdCommandEvent OnCommand;

  // Whether the line is this handler's; a taken line fires OnCommand.
  virtual bool Check(const std::string& AData, TIdPeerThread* AThread);

private:
  std::string FCommand;
  bool FEnabled = true;
};

class TIdCommandHandlers : public TCollection {
public:
  TIdCommandHandler* Add() { return static_cast<TIdCommandHandler*>(TCollection::Add()); }
  TIdCommandHandler* Items(int AIndex) const {
    return static_cast<TIdCommandHandler*>(TCollection::Items(AIndex));
  }

protected:
  TCollectionItem* CreateItem() override { return new TIdCommandHandler(this); }
};

// Accepts the connections of one binding and starts a connection thread for each.
class TIdListenerThread : public TIdThread {
public:
  // Both are not owned. Made suspended; the server starts it.
  TIdListenerThread(TIdTCPServer* AServer, TIdSocketHandle* ABinding)
      : TIdThread(true), FHostServer(AServer), FListenHandle(ABinding) {}

  TIdTCPServer* HostServer() const { return FHostServer; }
  TIdSocketHandle* ListenHandle() const { return FListenHandle; }

protected:
  void AfterCycles() override;
  void Cycle() override;

private:
  TIdTCPServer* FHostServer;      // not owned
  TIdSocketHandle* FListenHandle; // not owned
};

// Serves one connection: calls the server's ServeConnection until the connection is gone,
// then leaves the server's PeerList and destroys itself with its connection.
class TIdPeerThread : public TIdThread {
public:
  explicit TIdPeerThread(bool ACreateSuspended = true);

  // Owned; none once the thread has torn down.
  TIdTCPServerConnection* PeerConnection() const { return FPeerConnection.get(); }
  void SetPeerConnection(std::unique_ptr<TIdTCPServerConnection> AValue) {
    FPeerConnection = std::move(AValue);
  }

protected:
  void AfterCycles() override;
  void BeforeCycles() override;
  void Cycle() override;
  void TearDown() override;

private:
  std::unique_ptr<TIdTCPServerConnection> FPeerConnection;
};

using TIdServerThreadEvent = std::function<void(TIdPeerThread* AThread)>;
using TIdServerThreadExceptionEvent =
    std::function<void(TIdPeerThread* AThread, const std::exception& AException)>;
using TIdListenExceptionEvent =
    std::function<void(TIdListenerThread* AThread, const std::exception& AException)>;
using TIdAfterCommandHandlerEvent =
    std::function<void(TIdTCPServer* ASender, TIdPeerThread* AThread)>;
using TIdBeforeCommandHandlerEvent =
    std::function<void(TIdTCPServer* ASender, const std::string& AData, TIdPeerThread* AThread)>;
using TIdNoCommandHandlerEvent = TIdBeforeCommandHandlerEvent;

// The multi-threaded TCP server: one listener thread per binding, one thread per
// connection.
//
// Settings and event handlers are set while the server is inactive; the threads read them
// without a lock. OnConnect, OnExecute, OnDisconnect, OnException and the command events
// fire on the connection's thread, OnListenException on the listener's thread.
class TIdTCPServer : public TIdComponent {
public:
  explicit TIdTCPServer(TComponent* AOwner = nullptr);
  // Deactivates first. Connection threads that outlast TerminateWaitTime are still
  // waited for, as they use the server.
  ~TIdTCPServer() override;

  bool Active() const { return FActive; }
  // Activates or deactivates; writing the current value does nothing. While loading, only
  // records the value, which Loaded applies. A failed activation raises and leaves the
  // server inactive with no listener running; a timed-out deactivation raises
  // EIdTerminateThreadTimeout and leaves it active without listeners.
  virtual void SetActive(bool AValue);
  TIdSocketHandles& Bindings() { return *FBindings; }
  // Copies the items of AValue.
  virtual void SetBindings(const TIdSocketHandles& AValue);
  TIdCommandHandlers& CommandHandlers() { return *FCommandHandlers; }
  bool CommandHandlersEnabled() const { return FCommandHandlersEnabled; }
  void SetCommandHandlersEnabled(bool AValue) { FCommandHandlersEnabled = AValue; }
  int DefaultPort() const { return FBindings->DefaultPort(); }
  virtual void SetDefaultPort(int AValue);
  TIdRFCReply& Greeting() { return *FGreeting; }
  TIdServerIntercept* Intercept() const { return FIntercept; }
  // Not owned; the server forgets it when it is destroyed.
  virtual void SetIntercept(TIdServerIntercept* AValue);
  TIdServerIOHandler* IOHandler() const { return FIOHandler; }
  // Not owned; frees a handler the server made itself.
  virtual void SetIOHandler(TIdServerIOHandler* AValue);
  int ListenQueue() const { return FListenQueue; }
  void SetListenQueue(int AValue) { FListenQueue = AValue; }
  TIdRFCReply& MaxConnectionReply() { return *FMaxConnectionReply; }
  // 0 or less: no limit.
  int MaxConnections() const { return FMaxConnections; }
  void SetMaxConnections(int AValue) { FMaxConnections = AValue; }
  int ReplyExceptionCode() const { return FReplyExceptionCode; }
  void SetReplyExceptionCode(int AValue) { FReplyExceptionCode = AValue; }
  TIdRFCReplies& ReplyTexts() { return *FReplyTexts; }
  TIdRFCReply& ReplyUnknownCommand() { return *FReplyUnknownCommand; }
  TIdReuseSocket ReuseSocket() const { return FReuseSocket; }
  void SetReuseSocket(TIdReuseSocket AValue) { FReuseSocket = AValue; }
  int TerminateWaitTime() const { return FTerminateWaitTime; }
  void SetTerminateWaitTime(int AValue) { FTerminateWaitTime = AValue; }
  // Makes a TIdThreadMgrDefault owned by the server when none is set.
  TIdThreadMgr* ThreadMgr();
  // Not owned; frees a manager the server made itself.
  virtual void SetThreadMgr(TIdThreadMgr* AValue);
  TIdThreadClass ThreadType() const { return FThreadType; }
  void SetThreadType(TIdThreadClass AValue) { FThreadType = AValue; }
  // The live connection threads.
  TThreadList<TIdPeerThread*>& PeerList() { return *FPeerList; }

  TIdAfterCommandHandlerEvent OnAfterCommandHandler;
  TIdBeforeCommandHandlerEvent OnBeforeCommandHandler;
  TIdServerThreadEvent OnConnect;
  TIdServerThreadEvent OnDisconnect;
  TIdServerThreadExceptionEvent OnException;
  TIdServerThreadEvent OnExecute;
  TIdListenExceptionEvent OnListenException;
  TIdNoCommandHandlerEvent OnNoCommandHandler;

  // On the connection thread: writes the greeting, then fires OnConnect.
  virtual void PeerConnected(TIdPeerThread* AThread);
  // On the connection thread: fires OnDisconnect.
  virtual void PeerDisconnected(TIdPeerThread* AThread);
  // One pass of work on a connection, on its thread; false when there is nothing to do
  // it with. The base runs OnExecute, or dispatches one line to the command handlers.
  virtual bool ServeConnection(TIdPeerThread* AThread);
  virtual void ReportPeerException(TIdPeerThread* AThread, const std::exception& AException);
  virtual void ReportListenException(TIdListenerThread* AThread, const std::exception& AException);

protected:
  // Called once, before the first activation.
  virtual void PrepareCommandHandlers() {}
  // No handler took the line: OnNoCommandHandler, else ReplyUnknownCommand, else
  // EIdTCPServerError.
  virtual void HandleUnknownCommand(const std::string& ALine, TIdPeerThread* AThread);
  virtual void DoConnect(TIdPeerThread* AThread);
  virtual void DoDisconnect(TIdPeerThread* AThread);
  // Whether OnExecute is set; fires it if so.
  virtual bool DoExecute(TIdPeerThread* AThread);
  virtual void DoBeforeCommandHandler(const std::string& ALine, TIdPeerThread* AThread);
  virtual void DoAfterCommandHandler(TIdPeerThread* AThread);
  void Loaded() override;
  void Notification(TComponent* AComponent, TOperation AOperation) override;

private:
  friend class TIdPeerThread;

  void Activate();
  void Deactivate();
  void HaltListeners();
  // Closes every live connection's socket, then waits for the threads in 250 ms polls.
  void EndPeerThreads();
  void DropPeerSockets();
  // Frees a manager the server made itself once no connection thread is left.
  void ReleaseOwnThreadMgr();
  // A connection thread's end: out of PeerList and back to the manager in one locked
  // step, so that the manager cannot be freed in between.
  void ReleasePeerThread(TIdPeerThread* AThread);

  bool FActive = false;
  TIdThreadMgr* FThreadMgr = nullptr; // owned (as a component) when FOwnsThreadMgr
  std::unique_ptr<TIdSocketHandles> FBindings;
  std::unique_ptr<TIdCommandHandlers> FCommandHandlers;
  bool FCommandHandlersEnabled = true;
  bool FHandlersPrepared = false;
  std::unique_ptr<TIdRFCReply> FGreeting;
  // Greeting is filled from ReplyTexts by every connection thread.
  std::mutex FGreetingLock;
  bool FOwnsThreadMgr = false;
  bool FOwnsIOHandler = false;
  TIdServerIntercept* FIntercept = nullptr; // not owned
  TIdServerIOHandler* FIOHandler = nullptr; // owned when FOwnsIOHandler
  // Only from activation to deactivation; owns the threads it lists.
  std::unique_ptr<TThreadList<TIdListenerThread*>> FListenerList;
  int FListenQueue = 15;
  std::unique_ptr<TIdRFCReply> FMaxConnectionReply;
  int FMaxConnections = 0;
  std::unique_ptr<TIdRFCReplies> FReplyTexts;
  TIdReuseSocket FReuseSocket = rsOSDependent;
  int FTerminateWaitTime = 5000;
  TIdThreadClass FThreadType = nullptr;
  std::unique_ptr<TThreadList<TIdPeerThread*>> FPeerList;
  int FReplyExceptionCode = 0;
  std::unique_ptr<TIdRFCReply> FReplyUnknownCommand;
};

} // namespace quillet
