/*
 * Holds the process-wide socket stack state and the parts of TIdStack that need no system call.
 * The factory pointers pick the classes that CreateSocketStack and CreateSocketList make, the BSD
 * ones unless changed. The error-number table feeds SocketErrorText, which ThrowSocketError uses
 * when CheckSocketResult meets a failure that is not tolerated.
 */
#include "socket/IdStack.h"

#include "platform/SysUtils.h"
#include "protocol/IdGlobal.h"
#include "socket/IdException.h"
#include "socket/IdStackBSD.h"

#include <algorithm>
#include <utility>

namespace quillet {

std::unique_ptr<TIdStack> SocketStack;
std::mutex SocketStackLock;
std::int32_t SocketStackUsers = 0;
TIdStackClass SocketStackClass = &TIdStackBSD::Make;
TIdSocketListClass SocketListClass = &TIdSocketListBSD::Make;
bool SocketLibraryStarted = false;
TIdFileSendHook FileSendHook = &SendFileDirect;

namespace {

struct ErrorText {
  int Number;
  const char* Text;
};

// Winsock error numbers with their texts; a number not listed gets an empty text. Example: 10061
// gives "Socket Error # 10061", CR LF, "Connection refused.".
constexpr ErrorText ErrorTexts[] = {
    {10004, "Interrupted system call."},
    {10009, "Bad file number."},
    {10013, "Access denied."},
    {10014, "Bad address."},
    {10022, "Invalid argument."},
    {10024, "Too many open files."},
    {10035, "Operation would block. "},
    {10036, "Operation now in progress."},
    {10037, "Operation already in progress."},
    {10038, "Socket operation on non-socket."},
    {10039, "Destination address required."},
    {10040, "Message too long."},
    {10041, "Protocol wrong type for socket."},
    {10042, "Bad protocol option."},
    {10043, "Protocol not supported."},
    {10044, "Socket type not supported."},
    {10045, "Operation not supported on socket."},
    {10046, "Protocol family not supported."},
    {10047, "Address family not supported by protocol family."},
    {10048, "Address already in use."},
    {10049, "Cannot assign requested address."},
    {10050, "Network is down."},
    {10051, "Network is unreachable."},
    {10052, "Net dropped connection or reset."},
    {10053, "Software caused connection abort."},
    {10054, "Connection reset by peer."},
    {10055, "No buffer space available."},
    {10056, "Socket is already connected."},
    {10057, "Socket is not connected."},
    {10058, "Cannot send or receive after socket is closed."},
    {10059, "Too many references, cannot splice."},
    {10060, "Connection timed out."},
    {10061, "Connection refused."},
    {10062, "Too many levels of symbolic links."},
    {10063, "File name too long."},
    {10064, "Host is down."},
    {10065, "No route to host."},
    {10066, "Directory not empty"},
};

} // namespace

std::unique_ptr<TIdStack> TIdStack::CreateSocketStack() {
  return SocketStackClass();
}

std::unique_ptr<TIdSocketList> TIdSocketList::CreateSocketList() {
  return SocketListClass();
}

TStringList& TIdStack::LocalAddressList() {
  // Made on first use, so the list exists before any load fills it.
  if (!FLocalAddresses) {
    FLocalAddresses = std::make_unique<TStringList>();
  }
  return *FLocalAddresses;
}

TStringList& TIdStack::HostAddresses() {
  // Reloads on every call, so the answer shows the current addresses.
  LoadHostAddresses();
  return LocalAddressList();
}

std::string TIdStack::FirstHostAddress() {
  return HostAddresses().Strings(0);
}

std::string TIdStack::SocketErrorText(int AErrorNumber) {
  // A linear search of the table; the first entry with the number wins.
  const auto* const end = std::end(ErrorTexts);
  const auto* it = std::find_if(std::begin(ErrorTexts), end, [AErrorNumber](const ErrorText& e) {
    return e.Number == AErrorNumber;
  });
  return Format("Socket Error # %d\r\n%s", AErrorNumber, it == end ? "" : it->Text);
}

bool TIdStack::CheckSocketResult(int AResult, std::initializer_list<int> ATolerated,
                                 int* VToleratedError) {
  // Only Id_SOCKET_ERROR counts as failure; any other result, even another negative one, answers
  // false.
  if (AResult != Id_SOCKET_ERROR) {
    return false;
  }
  const int error = LastSocketError();
  if (std::find(ATolerated.begin(), ATolerated.end(), error) != ATolerated.end()) {
    if (VToleratedError != nullptr) {
      *VToleratedError = error;
    }
    return true;
  }
  // ThrowSocketError never returns, so no value is needed after it.
  ThrowSocketError(error);
}

void TIdStack::ThrowSocketError(int AErrorNumber) {
  throw EIdSocketError(AErrorNumber, SocketErrorText(AErrorNumber));
}

TIdStackSocketHandle TIdStack::NewSocket(int AType, int AProtocol) {
  // The family is always IPv4, whatever the type and protocol.
  const TIdStackSocketHandle result = SockCreate(Id_PF_INET, AType, AProtocol);
  if (result == Id_INVALID_SOCKET) {
    throw EIdInvalidSocket(RSCannotAllocateSocket);
  }
  return result;
}

std::string TIdStack::ResolveToAddress(const std::string& AHost) {
  // Matched in any case and answered with the loopback address without a look-up.
  if (SameText(AHost, "LOCALHOST")) {
    return "127.0.0.1";
  }
  if (IsAddressText(AHost)) {
    return AHost;
  }
  return LookupHostAddress(AHost);
}

bool TIdStack::IsAddressText(const std::string& AText) {
  std::string rest = AText;
  // The first three dots split off three parts and the rest becomes the fourth, so a text with
  // more than three dots keeps the extra ones in the fourth part.
  std::string parts[4];
  for (int i = 0; i < 3; ++i) {
    parts[i] = CutToken(rest, ".");
  }
  parts[3] = std::move(rest);
  return std::all_of(std::begin(parts), std::end(parts), [](const std::string& part) {
    std::int32_t value = 0;
    return TryStrToInt(part, value) && value >= 0 && value <= 255;
  });
}

std::uint32_t TIdStack::TextToAddress(const std::string& AText) {
  TIdIn4Addr address{};
  TextToAddress(AText, address);
  std::uint32_t result = 0;
  static_assert(sizeof(result) == sizeof(address));
  std::copy(address.begin(), address.end(), reinterpret_cast<std::uint8_t*>(&result));
  return result;
}

} // namespace quillet
