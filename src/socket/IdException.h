#pragma once

#include "protocol/IdException.h"

#include <cstdint>
#include <string>

namespace quillet {

// Fixed messages of the socket layer's errors.
inline constexpr const char* RSConnectionClosedGracefully = "Connection Closed Gracefully.";
inline constexpr const char* RSCannotAllocateSocket = "Cannot allocate socket.";
inline constexpr const char* RSInvalidServiceName = "%s is not a valid service.";
inline constexpr const char* RSStackInitializationFailed = "Winsock Initialization Error.";
inline constexpr const char* RSSetSizeExceeded = "Set Size Exceeded.";
inline constexpr const char* RSCouldNotBindSocket =
    "Could not bind socket. Address and port are already in use.";
inline constexpr const char* RSInvalidPortRange = "Invalid Port Range (%d - %d)";
inline constexpr const char* RSCannotBindRange = "Can not bind in port range (%d - %d)";

// Errors that end an operation in the ordinary way and that callers need not show.
QUILLET_EXCEPTION(EIdSilentException, EIdException);
// The peer closed the connection, or the socket was released under the reader.
QUILLET_EXCEPTION(EIdConnClosedGracefully, EIdSilentException);

// A failed socket call, with its Winsock error number.
class EIdSocketError : public EIdException {
public:
  EIdSocketError(std::int32_t AErrorCode, std::string AMessage)
      : EIdException(std::move(AMessage)), FSocketErrorCode(AErrorCode) {}
  const char* ClassName() const noexcept override { return "EIdSocketError"; }
  std::int32_t SocketErrorCode() const noexcept { return FSocketErrorCode; }

private:
  std::int32_t FSocketErrorCode;
};

QUILLET_EXCEPTION(EIdInvalidSocket, EIdException);
QUILLET_EXCEPTION(EIdInvalidServiceName, EIdException);
QUILLET_EXCEPTION(EIdStackError, EIdException);
QUILLET_EXCEPTION(EIdStackInitializationFailed, EIdStackError);
QUILLET_EXCEPTION(EIdStackSetSizeExceeded, EIdStackError);

QUILLET_EXCEPTION(EIdSocketHandleError, EIdException);
QUILLET_EXCEPTION(EIdCouldNotBindSocket, EIdSocketHandleError);
QUILLET_EXCEPTION(EIdCanNotBindPortInRange, EIdSocketHandleError);
QUILLET_EXCEPTION(EIdInvalidPortRange, EIdSocketHandleError);

} // namespace quillet
