/*
 * Implements the TIdStack socket operations over Linux BSD sockets for IPv4. It converts between
 * the stack's text addresses and sockaddr_in, and reports native errno values under Winsock
 * numbers through WinsockErrorOf. Blocking calls that a signal interrupts are retried. SockSelect
 * emulates select with poll and shrinks each list to its ready handles. Name and service look-ups
 * use getaddrinfo, getnameinfo and the re-entrant getserv*_r calls, with failures mapped by
 * LookupError. TIdSocketListBSD keeps handles in a fixed array, and SendFileDirect streams a whole
 * regular file with sendfile without letting its own SIGPIPE be delivered.
 */
#include "socket/IdStackBSD.h"

#include "platform/SysUtils.h"
#include "protocol/IdGlobal.h"
#include "socket/IdException.h"
#include "socket/IdWinSock2.h"

#include <arpa/inet.h>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillet {

// The Id_ constants are passed straight to socket, shutdown and setsockopt (SockShutdown hands
// AHow to shutdown unchanged), so they must equal the native values; these checks stop the build
// if any differs.
static_assert(Id_PF_INET == AF_INET && Id_SOCK_STREAM == SOCK_STREAM &&
              Id_SOCK_DGRAM == SOCK_DGRAM);
static_assert(Id_SD_Recv == SHUT_RD && Id_SD_Send == SHUT_WR && Id_SD_Both == SHUT_RDWR);
static_assert(Id_SOL_SOCKET == SOL_SOCKET && Id_SO_REUSEADDR == SO_REUSEADDR);

namespace {

// One row of the native-to-Winsock table. Several errno values may share a Winsock number, for
// example EACCES and EPERM both give 10013.
struct ErrnoMapping {
  int Errno;
  int Winsock;
};

// Every number of the error text table has its native peer here.
constexpr ErrnoMapping ErrnoMappings[] = {
    {EINTR, 10004},
    {EBADF, 10009},
    {EACCES, 10013},
    {EPERM, 10013},
    {EFAULT, 10014},
    {EINVAL, 10022},
    {EMFILE, 10024},
    {ENFILE, 10024},
    {EAGAIN, 10035},
    {EWOULDBLOCK, 10035},
    {EINPROGRESS, 10036},
    {EALREADY, 10037},
    {ENOTSOCK, 10038},
    {EDESTADDRREQ, 10039},
    {EMSGSIZE, 10040},
    {EPROTOTYPE, 10041},
    {ENOPROTOOPT, 10042},
    {EPROTONOSUPPORT, 10043},
    {ESOCKTNOSUPPORT, 10044},
    {EOPNOTSUPP, 10045},
    {EPFNOSUPPORT, 10046},
    {EAFNOSUPPORT, 10047},
    {EADDRINUSE, 10048},
    {EADDRNOTAVAIL, 10049},
    {ENETDOWN, 10050},
    {ENETUNREACH, 10051},
    {ENETRESET, 10052},
    {ECONNABORTED, 10053},
    {ECONNRESET, 10054},
    // A send to a peer that has reset the connection.
    {EPIPE, 10054},
    {ENOBUFS, 10055},
    {ENOMEM, 10055},
    {EISCONN, 10056},
    {ENOTCONN, 10057},
    {ESHUTDOWN, 10058},
    {ETOOMANYREFS, 10059},
    {ETIMEDOUT, 10060},
    {ECONNREFUSED, 10061},
    {ELOOP, 10062},
    {ENAMETOOLONG, 10063},
    {EHOSTDOWN, 10064},
    {EHOSTUNREACH, 10065},
    {ENOTEMPTY, 10066},
};

// The Winsock number of a failed getaddrinfo or getnameinfo.
int LookupError(int AResult) {
  // EAI_SYSTEM means the cause is in errno, which is translated like any socket error; any code
  // other than the three named here, such as EAI_NONAME or EAI_FAIL, is reported as host not
  // found.
  switch (AResult) {
  case EAI_SYSTEM:
    return WinsockErrorOf(errno);
  case EAI_MEMORY:
    return 10055;
  case EAI_AGAIN:
    return 11002; // WSATRY_AGAIN
  default:
    return Id_WSAHOST_NOT_FOUND;
  }
}

// The socket calls take a sockaddr pointer plus a length; every address in this file is a
// sockaddr_in passed with sizeof(sockaddr_in).
sockaddr* AsSockAddr(sockaddr_in& AAddress) {
  return reinterpret_cast<sockaddr*>(&AAddress);
}

TIdIn4Addr BytesOf(const in_addr& AAddress) {
  TIdIn4Addr result{};
  std::memcpy(result.data(), &AAddress.s_addr, result.size());
  return result;
}

// Calls a re-entrant service look-up with a buffer that grows while it is too small.
template <typename Lookup>
servent* LookupService(servent& VEntry, std::vector<char>& VBuffer, Lookup ALookup) {
  servent* result = nullptr;
  VBuffer.resize(1024);
  // The buffer starts at 1 KiB and doubles on each ERANGE, stopping after the call made with 1
  // MiB, so there are at most eleven calls (1024 up to 1024 * 2^10 bytes). Any other failure, or
  // no entry, leaves result null, which callers treat as not found.
  while (ALookup(&VEntry, VBuffer.data(), VBuffer.size(), &result) == ERANGE &&
         VBuffer.size() < 1024 * 1024) {
    VBuffer.resize(VBuffer.size() * 2);
  }
  return result;
}

} // namespace

// Linear scan of ErrnoMappings where the first row with a matching errno wins, so EPIPE gives
// 10054 just as ECONNRESET does. A value with no row comes back unchanged, e.g. ENOENT stays
// ENOENT.
int WinsockErrorOf(int AErrno) {
  for (const ErrnoMapping& mapping : ErrnoMappings) {
    if (mapping.Errno == AErrno) {
      return mapping.Winsock;
    }
  }
  return AErrno;
}

TIdStackBSD::TIdStackBSD() {
  // The flag is set only after a successful start, so a failed start throws and leaves the next
  // construction to try again.
  if (!SocketLibraryStarted) {
    if (StartSocketLibrary(0x0202) != 0) {
      throw EIdStackInitializationFailed(RSStackInitializationFailed);
    }
    SocketLibraryStarted = true;
  }
}

std::unique_ptr<TIdStack> TIdStackBSD::Make() {
  return std::make_unique<TIdStackBSD>();
}

// Replaces the contents of LocalAddressList with every IPv4 address the local host name resolves
// to. The SOCK_STREAM hint keeps getaddrinfo from returning each address once per socket type. A
// failed look-up throws after the list was cleared, so the list is left empty.
void TIdStackBSD::LoadHostAddresses() {
  TStringList& list = LocalAddressList();
  list.Clear();
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int rc = getaddrinfo(LocalHostName().c_str(), nullptr, &hints, &found);
  if (rc != 0) {
    ThrowSocketError(LookupError(rc));
  }
  for (const addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
    list.Add(AddressToText(BytesOf(reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_addr)));
  }
  freeaddrinfo(found);
}

TIdStackSocketHandle TIdStackBSD::SockAccept(TIdStackSocketHandle ASocket, std::string& VIP,
                                             int& VPort) {
  sockaddr_in address{};
  socklen_t length = sizeof(address);
  int result;
  do {
    // SOCK_CLOEXEC is set in the same call, so a fork and exec in another thread cannot inherit
    // the accepted descriptor in a gap before a separate fcntl.
    result = accept4(ASocket, AsSockAddr(address), &length, SOCK_CLOEXEC);
  } while (result < 0 && errno == EINTR);
  if (result < 0) {
    // A listening socket released by another thread: shut down (EINVAL) or closed (EBADF).
    if (errno == EBADF || errno == EINVAL) {
      // Remapped so that LastSocketError reports 10038 for a listener that was released under this
      // wait.
      errno = ENOTSOCK;
    }
    return Id_INVALID_SOCKET;
  }
  // The caller's address and port are written only on success.
  VIP = AddressToText(BytesOf(address.sin_addr));
  VPort = ntohs(address.sin_port);
  return result;
}

int TIdStackBSD::SockBind(TIdStackSocketHandle ASocket, int AFamily, const std::string& AIP,
                          int APort) {
  sockaddr_in address{};
  address.sin_family = static_cast<sa_family_t>(AFamily);
  // An empty address binds to every local interface; otherwise the inherited TextToAddress
  // overload turns the text into the s_addr value.
  address.sin_addr.s_addr = AIP.empty() ? htonl(INADDR_ANY) : TextToAddress(AIP);
  address.sin_port = htons(static_cast<std::uint16_t>(APort));
  return bind(ASocket, AsSockAddr(address), sizeof(address));
}

int TIdStackBSD::SockClose(TIdStackSocketHandle ASocket) {
  // Never retried: Linux has released the descriptor even when close reports EINTR.
  return close(ASocket);
}

int TIdStackBSD::SockConnect(TIdStackSocketHandle ASocket, int AFamily, const std::string& AIP,
                             int APort) {
  sockaddr_in address{};
  address.sin_family = static_cast<sa_family_t>(AFamily);
  address.sin_addr.s_addr = TextToAddress(AIP);
  address.sin_port = htons(static_cast<std::uint16_t>(APort));
  if (connect(ASocket, AsSockAddr(address), sizeof(address)) == 0) {
    return 0;
  }
  // Any failure but EINTR, including EINPROGRESS on a non-blocking socket, is returned at once
  // with errno left for LastSocketError.
  if (errno != EINTR) {
    return Id_SOCKET_ERROR;
  }
  // An interrupted connect goes on in the background; wait for its end.
  pollfd entry{ASocket, POLLOUT, 0};
  int ready;
  do {
    // Writable means the connect has finished, successfully or not. poll waits without a time
    // limit and is restarted when it is itself interrupted.
    ready = poll(&entry, 1, -1);
  } while (ready < 0 && errno == EINTR);
  if (ready < 0) {
    return Id_SOCKET_ERROR;
  }
  // SO_ERROR holds the connect's outcome; copying it into errno lets LastSocketError report, for
  // example, ECONNREFUSED as 10061.
  int error = 0;
  socklen_t length = sizeof(error);
  if (getsockopt(ASocket, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
    return Id_SOCKET_ERROR;
  }
  if (error != 0) {
    errno = error;
    return Id_SOCKET_ERROR;
  }
  return 0;
}

// Answers only the first IPv4 address getaddrinfo returns, as dotted text. A failed look-up throws
// through ThrowSocketError before found is read.
std::string TIdStackBSD::LookupHostAddress(const std::string& AHostName) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int rc = getaddrinfo(AHostName.c_str(), nullptr, &hints, &found);
  if (rc != 0) {
    ThrowSocketError(LookupError(rc));
  }
  std::string result =
      AddressToText(BytesOf(reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr));
  freeaddrinfo(found);
  return result;
}

std::string TIdStackBSD::LocalHostName() {
  char name[250] = {};
  gethostname(name, sizeof(name) - 1); // the last byte stays the terminating zero
  return name;
}

// NI_NAMEREQD makes an address with no registered name fail, which LookupError reports as host not
// found, instead of echoing the address back as text.
std::string TIdStackBSD::LookupHostName(const std::string& AAddress) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = TextToAddress(AAddress);
  char name[NI_MAXHOST] = {};
  const int rc = getnameinfo(AsSockAddr(address), sizeof(address), name, sizeof(name), nullptr, 0,
                             NI_NAMEREQD);
  if (rc != 0) {
    ThrowSocketError(LookupError(rc));
  }
  return name;
}

// The services database is asked first, for any protocol. Only if it has no entry is the text read
// as a number, so "8080" with no database entry answers 8080. A text that is neither throws
// EIdInvalidServiceName.
int TIdStackBSD::LookupServicePort(const std::string& AService) {
  servent entry{};
  std::vector<char> buffer;
  const servent* found =
      LookupService(entry, buffer, [&AService](servent* e, char* b, std::size_t n, servent** r) {
        return getservbyname_r(AService.c_str(), nullptr, e, b, n, r);
      });
  if (found != nullptr) {
    // s_port is stored in network order.
    return ntohs(static_cast<std::uint16_t>(found->s_port));
  }
  std::int32_t port = 0;
  if (TryStrToInt(AService, port)) {
    return port;
  }
  throw EIdInvalidServiceName(Format(RSInvalidServiceName, AService));
}

// Answers the official name first and then its aliases; a port with no entry gives an empty list.
// getservbyport_r expects the port in network order, hence the htons before the call.
std::unique_ptr<TStringList> TIdStackBSD::LookupServiceNames(int APort) {
  auto result = std::make_unique<TStringList>();
  servent entry{};
  std::vector<char> buffer;
  const int port = htons(static_cast<std::uint16_t>(APort));
  const servent* found =
      LookupService(entry, buffer, [port](servent* e, char* b, std::size_t n, servent** r) {
        return getservbyport_r(port, nullptr, e, b, n, r);
      });
  if (found != nullptr) {
    result->Add(found->s_name);
    for (char** alias = found->s_aliases; *alias != nullptr; ++alias) {
      result->Add(*alias);
    }
  }
  return result;
}

std::uint16_t TIdStackBSD::HostToNetShort(std::uint16_t AValue) {
  return htons(AValue);
}

int TIdStackBSD::SockListen(TIdStackSocketHandle ASocket, int ABacklog) {
  return listen(ASocket, ABacklog);
}

std::uint16_t TIdStackBSD::NetToHostShort(std::uint16_t AValue) {
  return ntohs(AValue);
}

std::uint32_t TIdStackBSD::HostToNetLong(std::uint32_t AValue) {
  return htonl(AValue);
}

std::uint32_t TIdStackBSD::NetToHostLong(std::uint32_t AValue) {
  return ntohl(AValue);
}

int TIdStackBSD::SockRecv(TIdStackSocketHandle ASocket, void* ABuffer, int ALength, int AFlags) {
  ssize_t result;
  // Returns the byte count, 0 when the peer has closed its sending side, or -1 with errno set;
  // only interruptions are retried.
  do {
    result = recv(ASocket, ABuffer, static_cast<std::size_t>(ALength), AFlags);
  } while (result < 0 && errno == EINTR);
  return static_cast<int>(result);
}

int TIdStackBSD::SockRecvFrom(TIdStackSocketHandle ASocket, void* ABuffer, int ALength, int AFlags,
                              std::string& VIP, int& VPort) {
  sockaddr_in address{};
  socklen_t length = sizeof(address);
  ssize_t result;
  do {
    result = recvfrom(ASocket, ABuffer, static_cast<std::size_t>(ALength), AFlags,
                      AsSockAddr(address), &length);
  } while (result < 0 && errno == EINTR);
  // VIP and VPort are written only when a datagram was read.
  if (result >= 0) {
    VIP = AddressToText(BytesOf(address.sin_addr));
    VPort = ntohs(address.sin_port);
  }
  return static_cast<int>(result);
}

// Emulates select with poll. Each list is both input and output: it goes in holding the handles to
// watch and comes back holding only those that became ready. The answer is the total ready count
// across the lists, 0 on timeout, or Id_SOCKET_ERROR with errno set.
int TIdStackBSD::SockSelect(TIdSocketHandleList* ARead, TIdSocketHandleList* AWrite,
                            TIdSocketHandleList* AError, int ATimeout) {
  struct Wait {
    TIdSocketHandleList* List;
    short Events;
    short Ready; // revents that count as ready, as select counts them
  };
  // Read readiness includes hang-up and error because a recv on such a socket returns at once, as
  // select reports it; write readiness includes error for the same reason.
  const Wait waits[] = {{ARead, POLLIN, POLLIN | POLLHUP | POLLERR},
                        {AWrite, POLLOUT, POLLOUT | POLLERR},
                        {AError, POLLPRI, POLLPRI}};
  constexpr std::size_t kSetSize = 64;
  // On the stack: a wait before every accept should not cost an allocation.
  std::array<pollfd, std::size(waits) * kSetSize> entries;
  std::size_t used = 0;
  for (const Wait& wait : waits) {
    if (wait.List == nullptr) {
      continue;
    }
    // Checked before any copy, so the stack array of three lists of 64 entries cannot be overrun.
    if (wait.List->size() > kSetSize) {
      throw EIdStackSetSizeExceeded(RSSetSizeExceeded);
    }
    for (const TIdStackSocketHandle handle : *wait.List) {
      entries[used++] = pollfd{handle, wait.Events, 0};
    }
  }
  if (ATimeout < 0 && ATimeout != IdTimeoutInfinite) {
    errno = EINVAL; // as select answers for a negative time
    return Id_SOCKET_ERROR;
  }
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(ATimeout);
  int count;
  // IdTimeoutInfinite becomes poll's -1, which waits without end; any other value is a number of
  // milliseconds.
  for (int wait = ATimeout == IdTimeoutInfinite ? -1 : ATimeout;;) {
    count = poll(entries.data(), used, wait);
    if (count >= 0 || errno != EINTR) {
      break;
    }
    // After an interruption the wait is cut to the time left, rounded up. With 1000 ms asked and
    // 400.3 ms gone, 599.7 rounds to 600. Past the deadline it becomes 0, a last check that does
    // not block.
    if (wait >= 0) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      wait = static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
    }
  }
  if (count < 0) {
    return Id_SOCKET_ERROR;
  }
  // poll counts every entry with any revents bit set, including bits outside a list's Ready mask
  // such as POLLHUP on a write entry, so the total is recounted from the kept handles.
  count = 0;
  std::size_t next = 0;
  for (const Wait& wait : waits) {
    if (wait.List == nullptr) {
      continue;
    }
    // The list keeps its ready handles, in order.
    std::size_t kept = 0;
    // next walks the entries in the order they were filled, list by list, so entry next belongs to
    // handle i of this list.
    for (std::size_t i = 0; i < wait.List->size(); ++i, ++next) {
      const short revents = entries[next].revents;
      if ((revents & POLLNVAL) != 0) {
        errno = EBADF; // select refuses a descriptor that is not open
        return Id_SOCKET_ERROR;
      }
      if ((revents & wait.Ready) != 0) {
        (*wait.List)[kept++] = entries[next].fd;
      }
    }
    // Example: a read list {4, 7, 9} where only 7 and 9 are readable becomes {7, 9} and adds 2 to
    // count.
    wait.List->resize(kept);
    count += static_cast<int>(kept);
  }
  return count;
}

int TIdStackBSD::SockSend(TIdStackSocketHandle ASocket, const void* ABuffer, int ALength,
                          int AFlags) {
  ssize_t result;
  do {
    // MSG_NOSIGNAL turns a send to a reset peer into an EPIPE failure, reported as 10054, instead
    // of a SIGPIPE signal.
    result = send(ASocket, ABuffer, static_cast<std::size_t>(ALength), AFlags | MSG_NOSIGNAL);
  } while (result < 0 && errno == EINTR);
  return static_cast<int>(result);
}

int TIdStackBSD::SockSendTo(TIdStackSocketHandle ASocket, const void* ABuffer, int ALength,
                            int AFlags, const std::string& AIP, int APort) {
  sockaddr_in address{};
  // The family is always AF_INET, and the destination is rebuilt from the text on every call.
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = TextToAddress(AIP);
  address.sin_port = htons(static_cast<std::uint16_t>(APort));
  ssize_t result;
  do {
    result = sendto(ASocket, ABuffer, static_cast<std::size_t>(ALength), AFlags | MSG_NOSIGNAL,
                    AsSockAddr(address), sizeof(address));
  } while (result < 0 && errno == EINTR);
  return static_cast<int>(result);
}

int TIdStackBSD::SockSetOption(TIdStackSocketHandle ASocket, int ALevel, int AOption,
                               const void* AValue, int ALength) {
  return setsockopt(ASocket, ALevel, AOption, AValue, static_cast<socklen_t>(ALength));
}

TIdStackSocketHandle TIdStackBSD::SockCreate(int AFamily, int AType, int AProtocol) {
  const int result = socket(AFamily, AType | SOCK_CLOEXEC, AProtocol);
  // Only an AType exactly equal to SOCK_STREAM gets SO_REUSEADDR; a type with flags such as
  // SOCK_NONBLOCK or'ed in does not. A failing setsockopt is not reported to the caller.
  if (result >= 0 && AType == SOCK_STREAM) {
    // Lets a port whose old connections sit in TIME_WAIT be bound again at once; a port
    // that another socket listens on stays refused.
    const int on = 1;
    setsockopt(result, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  }
  return result < 0 ? Id_INVALID_SOCKET : result;
}

int TIdStackBSD::SockShutdown(TIdStackSocketHandle ASocket, int AHow) {
  return shutdown(ASocket, AHow);
}

std::string TIdStackBSD::SocketErrorText(int AErrorNumber) {
  // Host not found gets its own text here; every other number goes to the base class table.
  if (AErrorNumber == Id_WSAHOST_NOT_FOUND) {
    return Format("Socket Error # %d\r\n%s", AErrorNumber, "Host not found.");
  }
  return TIdStack::SocketErrorText(AErrorNumber);
}

int TIdStackBSD::LastSocketError() {
  // Reads errno, so it must be called before anything else can change it; the remaps done by
  // SockAccept, SockConnect and SockSelect arrive here.
  return WinsockErrorOf(errno);
}

void TIdStackBSD::SockEndName(int (*AGetName)(int, sockaddr*, socklen_t*),
                              TIdStackSocketHandle ASocket, int& VFamily, int& VPort,
                              std::string& VIP) {
  sockaddr_in address{};
  socklen_t length = sizeof(address);
  // The address fields are read only after CheckSocketResult has been given the call's result.
  CheckSocketResult(AGetName(ASocket, AsSockAddr(address), &length));
  VFamily = address.sin_family;
  VPort = ntohs(address.sin_port);
  VIP = AddressToText(BytesOf(address.sin_addr));
}

void TIdStackBSD::SockPeerName(TIdStackSocketHandle ASocket, int& VFamily, int& VPort,
                               std::string& VIP) {
  SockEndName(getpeername, ASocket, VFamily, VPort, VIP);
}

void TIdStackBSD::SockLocalName(TIdStackSocketHandle ASocket, int& VFamily, int& VPort,
                                std::string& VIP) {
  SockEndName(getsockname, ASocket, VFamily, VPort, VIP);
}

int TIdStackBSD::SockGetOption(TIdStackSocketHandle ASocket, int ALevel, int AOption, void* AValue,
                               int& VLength) {
  // VLength works both ways: it carries the buffer size in and the size the option actually used
  // back out.
  socklen_t length = static_cast<socklen_t>(VLength);
  const int result = getsockopt(ASocket, ALevel, AOption, AValue, &length);
  VLength = static_cast<int>(length);
  return result;
}

std::string TIdStackBSD::AddressToText(const TIdIn4Addr& AAddress) {
  // Digit by digit: three of these come with every accepted connection.
  std::string text;
  for (const std::uint8_t byte : AAddress) {
    if (!text.empty()) {
      text += '.';
    }
    AppendDecimal(text, byte);
  }
  return text;
}

void TIdStackBSD::TextToAddress(const std::string& AText, TIdIn4Addr& VAddress) {
  std::string rest = AText;
  for (std::uint8_t& byte : VAddress) {
    const std::int32_t value = StrToInt(CutToken(rest, "."));
    // A number that does not fit a byte would silently name another address.
    if (value < 0 || value > 255) {
      throw EConvertError(Format("'%s' is not a valid IPv4 address", AText));
    }
    byte = static_cast<std::uint8_t>(value);
  }
}

TIdStackSocketHandle TIdSocketListBSD::HandleAt(int AIndex) {
  // Indexes outside 0 to FCount - 1 throw the same error as a full list.
  if (AIndex < 0 || AIndex >= FCount) {
    throw EIdStackSetSizeExceeded(RSSetSizeExceeded);
  }
  return FHandles[static_cast<std::size_t>(AIndex)];
}

std::unique_ptr<TIdSocketList> TIdSocketListBSD::Make() {
  return std::make_unique<TIdSocketListBSD>();
}

void TIdSocketListBSD::AddHandle(TIdStackSocketHandle AHandle) {
  // Duplicates are accepted; a 65th handle throws, since the array holds 64.
  if (FCount == static_cast<int>(FHandles.size())) {
    throw EIdStackSetSizeExceeded(RSSetSizeExceeded);
  }
  FHandles[static_cast<std::size_t>(FCount++)] = AHandle;
}

void TIdSocketListBSD::RemoveHandle(TIdStackSocketHandle AHandle) {
  // Removes the first equal handle by moving the last one into its slot, so order is not kept: {5,
  // 7, 9} without 5 becomes {9, 7}. The freed slot is zeroed, and an absent handle changes
  // nothing.
  for (int i = 0; i < FCount; ++i) {
    if (FHandles[static_cast<std::size_t>(i)] == AHandle) {
      --FCount;
      FHandles[static_cast<std::size_t>(i)] = FHandles[static_cast<std::size_t>(FCount)];
      FHandles[static_cast<std::size_t>(FCount)] = 0;
      return;
    }
  }
}

std::uint32_t SendFileDirect(TIdStackSocketHandle ASocket, const std::string& AFileName) {
  const int file = open(AFileName.c_str(), O_RDONLY | O_CLOEXEC);
  // A file that cannot be opened answers 0 with nothing sent.
  if (file < 0) {
    return 0;
  }
  struct stat info {};
  // Only a regular file whose size fits the 32-bit answer is sent; anything else answers 0 with
  // nothing sent.
  bool sent = fstat(file, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= UINT32_MAX;
  if (sent) {
    // Tells the kernel the file is read once from start to end.
    posix_fadvise(file, 0, 0, POSIX_FADV_SEQUENTIAL);
    // sendfile has no MSG_NOSIGNAL: block SIGPIPE for this thread and take back the one a
    // peer that has gone raises.
    sigset_t pipe, old, pending;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, &old);
    sigpending(&pending);
    // A SIGPIPE already pending before this call is not this call's own, so it is left to be
    // delivered when the mask is restored.
    const bool wasPending = sigismember(&pending, SIGPIPE) == 1;
    off_t offset = 0;
    // sendfile advances offset itself. A return of 0 before the end, or any error other than
    // EINTR, ends the loop with sent false, so a partial transfer answers 0.
    while (sent && offset < info.st_size) {
      const ssize_t n =
          sendfile(ASocket, file, &offset, static_cast<std::size_t>(info.st_size - offset));
      if (n < 0 && errno == EINTR) {
        continue;
      }
      sent = n > 0;
      if (n < 0 && errno == EPIPE && !wasPending) {
        const timespec noWait{0, 0};
        // Removes the SIGPIPE raised by this thread's failed send from the pending set without
        // waiting, so restoring the mask does not deliver it.
        sigtimedwait(&pipe, nullptr, &noWait);
      }
    }
    // Restores the thread's signal mask as it was on entry.
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
  }
  close(file);
  return sent ? static_cast<std::uint32_t>(info.st_size) : 0;
}

} // namespace quillet
