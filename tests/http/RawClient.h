#pragma once

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <unistd.h>

namespace quillet {

// A blocking loopback TCP client for server tests. Every wait is bounded, so a server that
// fails to answer fails the test instead of hanging it.
class RawClient {
public:
  // Connects to 127.0.0.1:APort, from AFromIP when given.
  explicit RawClient(int APort, const char* AFromIP = nullptr) {
    FSocket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (FSocket < 0) {
      throw std::runtime_error("socket failed");
    }
    if (AFromIP) {
      sockaddr_in local{};
      local.sin_family = AF_INET;
      ::inet_pton(AF_INET, AFromIP, &local.sin_addr);
      if (::bind(FSocket, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) {
        Close();
        throw std::runtime_error("bind failed");
      }
    }
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(static_cast<std::uint16_t>(APort));
    ::inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
    if (::connect(FSocket, reinterpret_cast<sockaddr*>(&server), sizeof(server)) != 0) {
      Close();
      throw std::runtime_error("connect failed");
    }
  }
  ~RawClient() { Close(); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  void Send(std::string_view ABytes) {
    while (!ABytes.empty()) {
      const ssize_t n = ::send(FSocket, ABytes.data(), ABytes.size(), MSG_NOSIGNAL);
      if (n <= 0) {
        throw std::runtime_error("send failed");
      }
      ABytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  void ShutdownWrite() { ::shutdown(FSocket, SHUT_WR); }
  // Closes with a reset instead of an orderly end, dropping anything not yet read.
  void Reset() {
    const linger abort{1, 0};
    ::setsockopt(FSocket, SOL_SOCKET, SO_LINGER, &abort, sizeof(abort));
    Close();
  }

  // Everything until the server closes; stops after ATimeoutMs without data.
  std::string ReadAll(int ATimeoutMs = 5000) {
    std::string all;
    while (ReadSome(all, ATimeoutMs) > 0) {
    }
    return all;
  }
  // One response: the header block, then Content-Length bytes when the header gives them.
  std::string ReadResponse(int ATimeoutMs = 5000) {
    std::string all = std::move(FPending);
    FPending.clear();
    std::size_t end;
    while ((end = all.find("\r\n\r\n")) == std::string::npos) {
      if (ReadSome(all, ATimeoutMs) <= 0) {
        return all;
      }
    }
    end += 4;
    std::size_t length = 0;
    const std::size_t at = all.find("Content-Length: ");
    if (at != std::string::npos && at < end) {
      length = std::stoul(all.substr(at + 16));
    }
    while (all.size() < end + length) {
      if (ReadSome(all, ATimeoutMs) <= 0) {
        return all;
      }
    }
    FPending = all.substr(end + length);
    all.resize(end + length);
    return all;
  }
  // True when the server closes the connection within ATimeoutMs with nothing more sent.
  bool ClosedByPeer(int ATimeoutMs = 5000) {
    std::string rest;
    return ReadSome(rest, ATimeoutMs) == 0 && rest.empty() && FPending.empty();
  }

private:
  // Appends what arrives; 0 at the peer's close, -1 on time-out or error.
  int ReadSome(std::string& VInto, int ATimeoutMs) {
    pollfd p{FSocket, POLLIN, 0};
    int ready;
    do {
      ready = ::poll(&p, 1, ATimeoutMs);
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) {
      return -1;
    }
    char buffer[65536];
    const ssize_t n = ::recv(FSocket, buffer, sizeof(buffer), 0);
    if (n > 0) {
      VInto.append(buffer, static_cast<std::size_t>(n));
      return static_cast<int>(n);
    }
    // A reset is the peer's close too: a server that closes with unread input resets.
    return n == 0 || errno == ECONNRESET ? 0 : -1;
  }
  void Close() {
    if (FSocket >= 0) {
      ::close(FSocket);
      FSocket = -1;
    }
  }

  int FSocket = -1;
  std::string FPending;
};

} // namespace quillet
