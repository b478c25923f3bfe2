/*
 * Wraps one socket descriptor with its local and peer addresses, sending every call through
 * SocketStack. Each operation runs inside a TUse that counts itself into FUseState. ReleaseSocket,
 * from any thread, shuts the socket down at once and marks the close as pending; whichever of the
 * release and the last ending use finds no use left closes the descriptor. Binds, accepts and
 * connects read the addresses back from the system afterwards.
 */
#include "socket/IdSocketHandle.h"

#include "socket/IdException.h"

#include <cerrno>
#include <typeinfo>

namespace quillet {

namespace {

// The two low bits of FUseState hold these flags, and the running uses count above them in steps
// of UseStep. So the state is exactly ClosePending only when a release is pending, no use runs and
// nothing has closed yet.
constexpr std::uint32_t ClosePending = 1; // released; the last use closes
constexpr std::uint32_t Closed = 2;       // the descriptor has been closed
constexpr std::uint32_t UseStep = 4;

} // namespace

// One operation on the descriptor: keeps it from being closed until the operation ends.
class TIdSocketHandle::TUse {
public:
  // Counting in before reading the descriptor means that a release coming in between sees this use
  // and leaves the close to it.
  explicit TUse(TIdSocketHandle& AHandle) : FHandle(AHandle) {
    FHandle.FUseState.fetch_add(UseStep);
    FSocket = FHandle.FSocketId.load();
    FOpen = FHandle.FHasSocket.load();
  }
  // Passes the descriptor read at the start, so the close hits the number this use held.
  ~TUse() { FHandle.EndUse(FSocket); }
  TUse(const TUse&) = delete;
  TUse& operator=(const TUse&) = delete;

  bool Open() const { return FOpen; }
  // The descriptor, or the invalid handle once released.
  TIdStackSocketHandle Socket() const { return FOpen ? FSocket : Id_INVALID_SOCKET; }

private:
  TIdSocketHandle& FHandle;
  TIdStackSocketHandle FSocket;
  bool FOpen;
};

// Without a TIdSocketHandles collection the port stays 0; ResetHandle finds no socket to release
// here.
TIdSocketHandle::TIdSocketHandle(TCollection* ACollection) : TCollectionItem(ACollection) {
  ResetHandle(true);
  if (const auto* handles = dynamic_cast<TIdSocketHandles*>(ACollection)) {
    FPort = handles->DefaultPort();
  }
}

TIdSocketHandle::~TIdSocketHandle() {
  ReleaseSocket();
}

void TIdSocketHandle::TakeSocket(TIdStackSocketHandle ASocket) {
  FSocketId.store(ASocket);
  FUseState.store(0);
  FHasSocket.store(true);
}

void TIdSocketHandle::EndUse(TIdStackSocketHandle ASocket) {
  // Example: one use running with a release pending is state 5. The use ends at 5 - 4 = 1, which
  // equals ClosePending, and the exchange to 3 lets only one of this call and a racing
  // ReleaseSocket close.
  std::uint32_t state = FUseState.fetch_sub(UseStep) - UseStep;
  if (state == ClosePending && FUseState.compare_exchange_strong(state, ClosePending | Closed)) {
    SocketStack->SockClose(ASocket);
  }
}

void TIdSocketHandle::OpenSocket(int AType, int AProtocol) {
  ReleaseSocket();
  TakeSocket(SocketStack->NewSocket(AType, AProtocol));
}

void TIdSocketHandle::ReleaseSocket(bool) {
  // Only the first of several concurrent releases goes on; later ones return here.
  if (!FHasSocket.exchange(false)) {
    return;
  }
  const TIdStackSocketHandle socket = FSocketId.load();
  // Both directions, so that a thread waiting on the socket wakes up.
  SocketStack->SockShutdown(socket, Id_SD_Both);
  // With no use running the state is now exactly ClosePending and this call closes; otherwise
  // EndUse of the last use does.
  std::uint32_t state = FUseState.fetch_or(ClosePending) | ClosePending;
  if (state == ClosePending && FUseState.compare_exchange_strong(state, ClosePending | Closed)) {
    SocketStack->SockClose(socket);
  }
}

void TIdSocketHandle::BindToAddress() {
  // A fixed port, or a range with an end at 0, means one bind to IP/Port, and port 0 lets the
  // system choose.
  if (FPort != 0 || FClientPortMin == 0 || FClientPortMax == 0) {
    if (!TryBindOnce()) {
      throw EIdCouldNotBindSocket(RSCouldNotBindSocket);
    }
    return;
  }
  if (FClientPortMin > FClientPortMax) {
    throw EIdInvalidPortRange(Format(RSInvalidPortRange, FClientPortMin, FClientPortMax));
  }
  if (!BindInPortRange()) {
    throw EIdCanNotBindPortInRange(Format(RSCannotBindRange, FClientPortMin, FClientPortMax));
  }
}

bool TIdSocketHandle::TryBindOnce() {
  TUse use(*this);
  const int result = SocketStack->SockBind(use.Socket(), Id_PF_INET, FIP, FPort);
  // Only an address in use answers false, so the range walk goes on; any other failure raises.
  if (SocketStack->CheckSocketResult(result, {Id_WSAEADDRINUSE})) {
    return false;
  }
  // Reads the bound address back, so Port shows a port the system chose.
  RefreshLocalAddress();
  return true;
}

bool TIdSocketHandle::BindInPortRange() {
  if (FClientPortMin > FClientPortMax) {
    return false;
  }
  // Example: the range 5000 to 5002 tries 5002, then 5001, then 5000; when all fail, FPort is left
  // at 5000.
  for (int port = FClientPortMax; port >= FClientPortMin; --port) {
    FPort = port;
    if (TryBindOnce()) {
      return true;
    }
  }
  return false;
}

void TIdSocketHandle::StartListening(int AQueueCount) {
  TUse use(*this);
  SocketStack->CheckSocketResult(SocketStack->SockListen(use.Socket(), AQueueCount));
}

bool TIdSocketHandle::AcceptInto(TIdStackSocketHandle AListeningSocket) {
  ResetHandle(true);
  const TIdStackSocketHandle socket = SocketStack->SockAccept(AListeningSocket, FIP, FPort);
  // These two errors come from a released listening socket or an interrupted call, so they answer
  // false instead of raising.
  if (SocketStack->CheckSocketResult(socket == Id_INVALID_SOCKET ? Id_SOCKET_ERROR : 0,
                                     {Id_WSAEINTR, Id_WSAENOTSOCK})) {
    return false;
  }
  TakeSocket(socket);
  RefreshLocalAddress();
  RefreshPeerAddress();
  return true;
}

bool TIdSocketHandle::WaitReadable(int ATimeout) {
  TUse use(*this);
  if (!use.Open()) {
    throw EIdConnClosedGracefully(RSConnectionClosedGracefully);
  }
  return WaitHandleReadable(use.Socket(), ATimeout);
}

bool TIdSocketHandle::WaitHandleReadable(TIdStackSocketHandle ASocket, int ATimeout) {
  // A result of 1 means this one handle is ready; 0 (time-out) and -1 (failure) both answer false.
  TIdSocketHandleList list{ASocket};
  return SocketStack->SockSelect(&list, nullptr, nullptr, ATimeout) == 1;
}

int TIdSocketHandle::SendBytes(const void* ABuffer, int ALength, int AFlags) {
  TUse use(*this);
  if (!use.Open()) {
    // Set so that the stack's last error reports the socket as shut down.
    errno = ESHUTDOWN;
    return Id_SOCKET_ERROR;
  }
  return SocketStack->SockSend(use.Socket(), ABuffer, ALength, AFlags);
}

int TIdSocketHandle::ReceiveBytes(void* ABuffer, int ALength, int AFlags) {
  TUse use(*this);
  if (!use.Open()) {
    errno = ESHUTDOWN;
    return Id_SOCKET_ERROR;
  }
  return SocketStack->SockRecv(use.Socket(), ABuffer, ALength, AFlags);
}

int TIdSocketHandle::ReceiveFrom(void* ABuffer, int ALength, int& VPort, std::string& VIP,
                                 int AFlags) {
  TUse use(*this);
  if (!use.Open()) {
    errno = ESHUTDOWN;
    return Id_SOCKET_ERROR;
  }
  return SocketStack->SockRecvFrom(use.Socket(), ABuffer, ALength, AFlags, VIP, VPort);
}

void TIdSocketHandle::SetOption(int ALevel, int AOption, const void* AValue, int ALength) {
  TUse use(*this);
  SocketStack->CheckSocketResult(
      SocketStack->SockSetOption(use.Socket(), ALevel, AOption, AValue, ALength));
}

int TIdSocketHandle::ConnectToPeer(int AFamily) {
  int result;
  {
    TUse use(*this);
    result = SocketStack->SockConnect(use.Socket(), AFamily, FPeerAddress, FPeerPortNumber);
  }
  if (result != Id_SOCKET_ERROR) {
    RefreshLocalAddress();
    RefreshPeerAddress();
  }
  return result;
}

void TIdSocketHandle::SetPeerAddress(const std::string& AIP, int APort) {
  FPeerAddress = AIP;
  FPeerPortNumber = APort;
}

void TIdSocketHandle::RefreshLocalAddress() {
  TUse use(*this);
  int family = 0;
  SocketStack->SockLocalName(use.Socket(), family, FPort, FIP);
}

void TIdSocketHandle::RefreshPeerAddress() {
  TUse use(*this);
  int family = 0;
  SocketStack->SockPeerName(use.Socket(), family, FPeerPortNumber, FPeerAddress);
}

void TIdSocketHandle::ResetHandle(bool AResetLocal) {
  // A socket still held would otherwise be forgotten without being closed.
  ReleaseSocket();
  // Done after the release, so SocketId no longer shows the closed descriptor.
  FSocketId.store(Id_INVALID_SOCKET);
  if (AResetLocal) {
    FIP.clear();
    FPort = 0;
  }
  FPeerAddress.clear();
  FPeerPortNumber = 0;
}

void TIdSocketHandle::Assign(const TCollectionItem& ASource) {
  // Another class falls back to the base Assign; a handle of the same class copies neither the
  // socket nor the client port range.
  if (typeid(ASource) != typeid(*this)) {
    TCollectionItem::Assign(ASource);
    return;
  }
  const auto& source = static_cast<const TIdSocketHandle&>(ASource);
  FIP = source.FIP;
  FPort = source.FPort;
  FPeerAddress = source.FPeerAddress;
  FPeerPortNumber = source.FPeerPortNumber;
}

TIdSocketHandle* TIdSocketHandles::AddBinding() {
  auto* binding = static_cast<TIdSocketHandle*>(Add());
  binding->SetPort(FDefaultPort);
  return binding;
}

} // namespace quillet
