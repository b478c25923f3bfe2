#pragma once

#include "platform/StringList.h"

#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quillet {

// The operating system's socket value; -1 is the invalid handle.
using TIdStackSocketHandle = std::int32_t;
inline constexpr TIdStackSocketHandle Id_INVALID_SOCKET = -1;
// The failure result of a primitive socket call.
inline constexpr int Id_SOCKET_ERROR = -1;

// Time-outs are milliseconds; these two stand for the connection's own time-out and for a
// wait without limit.
inline constexpr int IdTimeoutDefault = -1;
inline constexpr int IdTimeoutInfinite = -2;

// Values as the socket interface numbers them (the same on Linux and Winsock).
inline constexpr int Id_PF_INET = 2;
inline constexpr int Id_SOCK_STREAM = 1;
inline constexpr int Id_SOCK_DGRAM = 2;
inline constexpr int Id_SD_Recv = 0;
inline constexpr int Id_SD_Send = 1;
inline constexpr int Id_SD_Both = 2;
// Linux's numbers for the socket option level and the reuse-address option.
inline constexpr int Id_SOL_SOCKET = 1;
inline constexpr int Id_SO_REUSEADDR = 2;

// Winsock error numbers the callers compare with.
inline constexpr int Id_WSAEINTR = 10004;
inline constexpr int Id_WSAEACCES = 10013;
inline constexpr int Id_WSAENOTSOCK = 10038;
inline constexpr int Id_WSAEADDRINUSE = 10048;
inline constexpr int Id_WSAECONNABORTED = 10053;
inline constexpr int Id_WSAECONNRESET = 10054;
inline constexpr int Id_WSAENOTCONN = 10057;
inline constexpr int Id_WSAESHUTDOWN = 10058;
inline constexpr int Id_WSAHOST_NOT_FOUND = 11001;

// An IPv4 address: 4 bytes in network order.
using TIdIn4Addr = std::array<std::uint8_t, 4>;
// A plain list of socket handles for SockSelect.
using TIdSocketHandleList = std::vector<TIdStackSocketHandle>;

// The socket interface every socket call of the system goes through. The one object is
// shared by all threads: its operations keep no state for a single call.
class TIdStack {
public:
  TIdStack() = default;
  virtual ~TIdStack() = default;
  TIdStack(const TIdStack&) = delete;
  TIdStack& operator=(const TIdStack&) = delete;

  // Makes an object of SocketStackClass.
  static std::unique_ptr<TIdStack> CreateSocketStack();

  // Refills the local address list with the text of every IPv4 address of this host.
  virtual void LoadHostAddresses() = 0;
  // The local address list, made on first use and refilled on every call. Not for
  // several threads at once.
  TStringList& HostAddresses();
  std::string FirstHostAddress();

  // Accepts a connection; the invalid handle on failure (the caller checks it).
  virtual TIdStackSocketHandle SockAccept(TIdStackSocketHandle ASocket, std::string& VIP,
                                          int& VPort) = 0;
  // An empty address binds to every local address.
  virtual int SockBind(TIdStackSocketHandle ASocket, int AFamily, const std::string& AIP,
                       int APort) = 0;
  virtual int SockClose(TIdStackSocketHandle ASocket) = 0;
  virtual int SockConnect(TIdStackSocketHandle ASocket, int AFamily, const std::string& AIP,
                          int APort) = 0;
  // The first address of the host; raises EIdSocketError (11001 when there is none).
  virtual std::string LookupHostAddress(const std::string& AHostName) = 0;
  virtual std::string LocalHostName() = 0;
  virtual std::string LookupHostName(const std::string& AAddress) = 0;
  // A service's port, or the text read as a number; raises EIdInvalidServiceName.
  virtual int LookupServicePort(const std::string& AService) = 0;
  // The official name and the aliases of the service on that port; empty when none.
  virtual std::unique_ptr<TStringList> LookupServiceNames(int APort) = 0;
  virtual std::uint16_t HostToNetShort(std::uint16_t AValue) = 0;
  virtual int SockListen(TIdStackSocketHandle ASocket, int ABacklog) = 0;
  virtual std::uint16_t NetToHostShort(std::uint16_t AValue) = 0;
  virtual std::uint32_t HostToNetLong(std::uint32_t AValue) = 0;
  virtual std::uint32_t NetToHostLong(std::uint32_t AValue) = 0;
  // Byte count, 0 when the peer has closed, -1 on failure.
  virtual int SockRecv(TIdStackSocketHandle ASocket, void* ABuffer, int ALength, int AFlags) = 0;
  virtual int SockRecvFrom(TIdStackSocketHandle ASocket, void* ABuffer, int ALength, int AFlags,
                           std::string& VIP, int& VPort) = 0;
  // Waits until a handle of a list is ready (read, write, error) or ATimeout ms have
  // passed (IdTimeoutInfinite: no limit); each given list is left holding its ready
  // handles. Answers the ready count, 0 on time-out, -1 on failure; raises only
  // EIdStackSetSizeExceeded for a list over 64 handles.
  virtual int SockSelect(TIdSocketHandleList* ARead, TIdSocketHandleList* AWrite,
                         TIdSocketHandleList* AError, int ATimeout) = 0;
  virtual int SockSend(TIdStackSocketHandle ASocket, const void* ABuffer, int ALength,
                       int AFlags) = 0;
  virtual int SockSendTo(TIdStackSocketHandle ASocket, const void* ABuffer, int ALength, int AFlags,
                         const std::string& AIP, int APort) = 0;
  virtual int SockSetOption(TIdStackSocketHandle ASocket, int ALevel, int AOption,
                            const void* AValue, int ALength) = 0;
  virtual TIdStackSocketHandle SockCreate(int AFamily, int AType, int AProtocol) = 0;
  virtual int SockShutdown(TIdStackSocketHandle ASocket, int AHow) = 0;
  // "Socket Error # <number>" CR LF and the number's text.
  virtual std::string SocketErrorText(int AErrorNumber);
  // The calling thread's last socket error as a Winsock number.
  virtual int LastSocketError() = 0;
  virtual void SockPeerName(TIdStackSocketHandle ASocket, int& VFamily, int& VPort,
                            std::string& VIP) = 0;
  virtual void SockLocalName(TIdStackSocketHandle ASocket, int& VFamily, int& VPort,
                             std::string& VIP) = 0;
  virtual int SockGetOption(TIdStackSocketHandle ASocket, int ALevel, int AOption, void* AValue,
                            int& VLength) = 0;
  virtual std::string AddressToText(const TIdIn4Addr& AAddress) = 0;
  // Raises EConvertError for a part that is no number from 0 to 255.
  virtual void TextToAddress(const std::string& AText, TIdIn4Addr& VAddress) = 0;

  // The error convention: a result other than Id_SOCKET_ERROR answers false. For
  // Id_SOCKET_ERROR, a tolerated error number answers true (and is handed back through
  // VToleratedError); any other raises EIdSocketError.
  bool CheckSocketResult(int AResult, std::initializer_list<int> ATolerated = {},
                         int* VToleratedError = nullptr);
  [[noreturn]] void ThrowSocketError(int AErrorNumber);
  // A new IPv4 socket; raises EIdInvalidSocket when the system refuses.
  TIdStackSocketHandle NewSocket(int AType, int AProtocol);
  // "localhost" (any case) and address texts need no look-up; other names are looked up.
  std::string ResolveToAddress(const std::string& AHost);
  // Four numbers from 0 to 255 joined by dots.
  bool IsAddressText(const std::string& AText);
  // The address as one 32-bit value holding its bytes in network order.
  std::uint32_t TextToAddress(const std::string& AText);

protected:
  // The list that HostAddresses answers and LoadHostAddresses fills.
  TStringList& LocalAddressList();

private:
  std::unique_ptr<TStringList> FLocalAddresses;
};

// The set of handles that a socket list holds, at most 64.
class TIdSocketList {
public:
  TIdSocketList() = default;
  virtual ~TIdSocketList() = default;
  TIdSocketList(const TIdSocketList&) = delete;
  TIdSocketList& operator=(const TIdSocketList&) = delete;

  // Makes an object of SocketListClass.
  static std::unique_ptr<TIdSocketList> CreateSocketList();

  // Raises EIdStackSetSizeExceeded for an index out of range.
  virtual TIdStackSocketHandle HandleAt(int AIndex) = 0;
  // Raises EIdStackSetSizeExceeded when 64 handles are held already.
  virtual void AddHandle(TIdStackSocketHandle AHandle) = 0;
  // Moves the last handle into the place of the first equal one.
  virtual void RemoveHandle(TIdStackSocketHandle AHandle) = 0;
  virtual int HandleCount() = 0;
};

using TIdStackClass = std::unique_ptr<TIdStack> (*)();
using TIdSocketListClass = std::unique_ptr<TIdSocketList> (*)();
// Sends a whole file on a socket; answers its size, 0 on failure.
using TIdFileSendHook = std::uint32_t (*)(TIdStackSocketHandle ASocket,
                                          const std::string& AFileName);

// The one stack of the process; empty when no component uses it.
extern std::unique_ptr<TIdStack> SocketStack;
// Guards SocketStack and SocketStackUsers.
extern std::mutex SocketStackLock;
// The number of components using SocketStack; guarded by SocketStackLock.
extern std::int32_t SocketStackUsers;
extern TIdStackClass SocketStackClass;
extern TIdSocketListClass SocketListClass;
// The socket library's start-up has been made in this process. Written when a stack is
// made, under SocketStackLock.
extern bool SocketLibraryStarted;
extern TIdFileSendHook FileSendHook;

} // namespace quillet
