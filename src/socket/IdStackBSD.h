#pragma once

#include "socket/IdStack.h"

#include <sys/socket.h>

#include <array>

namespace quillet {

// The stack over Linux BSD sockets. Native errors are reported under the Winsock numbers;
// interrupted calls are retried; sends never raise SIGPIPE; every socket is made
// close-on-exec, and TCP sockets with SO_REUSEADDR.
class TIdStackBSD : public TIdStack {
public:
  // Starts the socket library once per process; raises EIdStackInitializationFailed.
  TIdStackBSD();
  static std::unique_ptr<TIdStack> Make();

  using TIdStack::TextToAddress;

  void LoadHostAddresses() override;
  TIdStackSocketHandle SockAccept(TIdStackSocketHandle ASocket, std::string& VIP,
                                  int& VPort) override;
  int SockBind(TIdStackSocketHandle ASocket, int AFamily, const std::string& AIP,
               int APort) override;
  int SockClose(TIdStackSocketHandle ASocket) override;
  int SockConnect(TIdStackSocketHandle ASocket, int AFamily, const std::string& AIP,
                  int APort) override;
  std::string LookupHostAddress(const std::string& AHostName) override;
  std::string LocalHostName() override;
  std::string LookupHostName(const std::string& AAddress) override;
  int LookupServicePort(const std::string& AService) override;
  std::unique_ptr<TStringList> LookupServiceNames(int APort) override;
  std::uint16_t HostToNetShort(std::uint16_t AValue) override;
  int SockListen(TIdStackSocketHandle ASocket, int ABacklog) override;
  std::uint16_t NetToHostShort(std::uint16_t AValue) override;
  std::uint32_t HostToNetLong(std::uint32_t AValue) override;
  std::uint32_t NetToHostLong(std::uint32_t AValue) override;
  int SockRecv(TIdStackSocketHandle ASocket, void* ABuffer, int ALength, int AFlags) override;
  int SockRecvFrom(TIdStackSocketHandle ASocket, void* ABuffer, int ALength, int AFlags,
                   std::string& VIP, int& VPort) override;
  int SockSelect(TIdSocketHandleList* ARead, TIdSocketHandleList* AWrite,
                 TIdSocketHandleList* AError, int ATimeout) override;
  int SockSend(TIdStackSocketHandle ASocket, const void* ABuffer, int ALength, int AFlags) override;
  int SockSendTo(TIdStackSocketHandle ASocket, const void* ABuffer, int ALength, int AFlags,
                 const std::string& AIP, int APort) override;
  int SockSetOption(TIdStackSocketHandle ASocket, int ALevel, int AOption, const void* AValue,
                    int ALength) override;
  TIdStackSocketHandle SockCreate(int AFamily, int AType, int AProtocol) override;
  int SockShutdown(TIdStackSocketHandle ASocket, int AHow) override;
  std::string SocketErrorText(int AErrorNumber) override;
  int LastSocketError() override;
  void SockPeerName(TIdStackSocketHandle ASocket, int& VFamily, int& VPort,
                    std::string& VIP) override;
  void SockLocalName(TIdStackSocketHandle ASocket, int& VFamily, int& VPort,
                     std::string& VIP) override;

private:
  // One end's address of a socket through getpeername or getsockname.
  void SockEndName(int (*AGetName)(int, sockaddr*, socklen_t*), TIdStackSocketHandle ASocket,
                   int& VFamily, int& VPort, std::string& VIP);

public:
  int SockGetOption(TIdStackSocketHandle ASocket, int ALevel, int AOption, void* AValue,
                    int& VLength) override;
  std::string AddressToText(const TIdIn4Addr& AAddress) override;
  void TextToAddress(const std::string& AText, TIdIn4Addr& VAddress) override;
};

// The socket list kept in a fixed array of 64 handles (waiting is done with poll by
// SockSelect, never with an fd_set).
class TIdSocketListBSD : public TIdSocketList {
public:
  static std::unique_ptr<TIdSocketList> Make();

  TIdStackSocketHandle HandleAt(int AIndex) override;
  void AddHandle(TIdStackSocketHandle AHandle) override;
  void RemoveHandle(TIdStackSocketHandle AHandle) override;
  int HandleCount() override { return FCount; }

private:
  std::array<TIdStackSocketHandle, 64> FHandles{};
  int FCount = 0;
};

// The Winsock number of a native error number; numbers without a Winsock peer are
// answered unchanged.
int WinsockErrorOf(int AErrno);

// FileSendHook over sendfile(2): the whole file, answering its size, or 0 on failure.
std::uint32_t SendFileDirect(TIdStackSocketHandle ASocket, const std::string& AFileName);

} // namespace quillet
