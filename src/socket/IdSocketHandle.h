#pragma once

#include "platform/Collection.h"
#include "socket/IdStack.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace quillet {

class TIdSocketHandles;

// One socket with its local and remote address: a server's binding or the socket of a
// connection. Every call goes to SocketStack, which must exist while the handle is used.
//
// A handle is used by one thread at a time, except that ReleaseSocket may come from any
// thread (a server's deactivation releases sockets its threads wait on). The release is
// atomic: exactly one caller shuts the socket down in both directions, which wakes every
// wait, receive or accept on it, and the descriptor is closed exactly once, when no
// operation of this handle runs on it any more, so its number cannot be reused under a
// thread that still holds it. OpenSocket, AcceptInto and ResetHandle belong to the
// owning thread. Descriptor numbers passed in from outside (WaitHandleReadable,
// AcceptInto's listening socket) are not guarded; the caller keeps them open.
class TIdSocketHandle : public TCollectionItem {
public:
  explicit TIdSocketHandle(TCollection* ACollection = nullptr);
  ~TIdSocketHandle() override;

  // Releases any socket held, then opens a new IPv4 socket; raises EIdInvalidSocket.
  void OpenSocket(int AType = Id_SOCK_STREAM, int AProtocol = 0);
  // Shuts the socket down and closes it, if one is held; safe from any thread and when
  // repeated. AResetLocal has no effect.
  virtual void ReleaseSocket(bool AResetLocal = true);
  // Binds to IP/Port, or to a port of the client range when Port is 0 and both ends of
  // the range are set; raises EIdCouldNotBindSocket, EIdInvalidPortRange,
  // EIdCanNotBindPortInRange or EIdSocketError.
  void BindToAddress();
  // One bind attempt; false when the address is in use. Port shows the bound port.
  bool TryBindOnce();
  // Tries the ports of the client range from the highest down.
  bool BindInPortRange();
  void StartListening(int AQueueCount);
  // Accepts a pending connection of the listening socket into this handle; false when
  // the listening socket was closed or the call interrupted.
  bool AcceptInto(TIdStackSocketHandle AListeningSocket);
  // Raises EIdConnClosedGracefully when no socket is held; otherwise whether the socket
  // became readable (or closed) within ATimeout ms (IdTimeoutInfinite: no limit).
  bool WaitReadable(int ATimeout);
  static bool WaitHandleReadable(TIdStackSocketHandle ASocket, int ATimeout);
  // The stack's result unchanged. Without a socket: -1, last error 10058.
  int SendBytes(const void* ABuffer, int ALength, int AFlags = 0);
  int ReceiveBytes(void* ABuffer, int ALength, int AFlags = 0);
  virtual int ReceiveFrom(void* ABuffer, int ALength, int& VPort, std::string& VIP, int AFlags = 0);
  void SetOption(int ALevel, int AOption, const void* AValue, int ALength);
  // Connects to PeerAddress/PeerPortNumber; the stack's result.
  virtual int ConnectToPeer(int AFamily = Id_PF_INET);
  void SetPeerAddress(const std::string& AIP, int APort);
  void RefreshLocalAddress();
  void RefreshPeerAddress();
  // Forgets the socket (releasing it if still held) and the peer, and with AResetLocal
  // also the local address.
  void ResetHandle(bool AResetLocal);
  // From a handle of the same class: IP, Port, PeerAddress and PeerPortNumber.
  void Assign(const TCollectionItem& ASource) override;

  TIdStackSocketHandle SocketId() const { return FSocketId.load(); }
  bool HasSocket() const { return FHasSocket.load(); }
  const std::string& IP() const { return FIP; }
  void SetIP(std::string AIP) { FIP = std::move(AIP); }
  int Port() const { return FPort; }
  void SetPort(int APort) { FPort = APort; }
  const std::string& PeerAddress() const { return FPeerAddress; }
  int PeerPortNumber() const { return FPeerPortNumber; }
  int ClientPortMin() const { return FClientPortMin; }
  void SetClientPortMin(int APort) { FClientPortMin = APort; }
  int ClientPortMax() const { return FClientPortMax; }
  void SetClientPortMax(int APort) { FClientPortMax = APort; }

private:
  class TUse;

  // Takes the socket after it was opened or accepted.
  void TakeSocket(TIdStackSocketHandle ASocket);
  // Ends one use of the descriptor; the last use after a release closes it.
  void EndUse(TIdStackSocketHandle ASocket);

  std::atomic<TIdStackSocketHandle> FSocketId{Id_INVALID_SOCKET};
  std::atomic<bool> FHasSocket{false};
  // Running operations (in steps of UseStep) and the close flags.
  std::atomic<std::uint32_t> FUseState{0};
  std::string FIP;
  std::string FPeerAddress;
  int FPort = 0;
  int FPeerPortNumber = 0;
  int FClientPortMin = 0;
  int FClientPortMax = 0;
};

// A server's bindings, with the port that new bindings get.
class TIdSocketHandles : public TCollection {
public:
  // AOwner (the server) is not owned.
  explicit TIdSocketHandles(void* AOwner = nullptr) : FOwner(AOwner) {}

  void* Owner() const { return FOwner; }
  int DefaultPort() const { return FDefaultPort; }
  void SetDefaultPort(int APort) { FDefaultPort = APort; }
  TIdSocketHandle* AddBinding();
  TIdSocketHandle* Items(int AIndex) const {
    return static_cast<TIdSocketHandle*>(TCollection::Items(AIndex));
  }

protected:
  TCollectionItem* CreateItem() override { return new TIdSocketHandle(this); }

private:
  void* FOwner;
  int FDefaultPort = 0;
};

} // namespace quillet
