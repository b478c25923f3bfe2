/*
 * Supports the windowless mode. It lists local IPv4 addresses for the start banner, builds escaped
 * access-log lines, and sends all output for one stream through TAccessLog's single lock. It also
 * wraps the form's page handler so that each page sent gets logged. RunHeadless drives the form
 * the way the window would: it fills the fields, clicks start, prints where it listens, waits for
 * the stop callback, then clicks stop. A start refused on a privileged port adds the hint to the
 * error text.
 */
#include "app/Headless.h"

#include "platform/SysUtils.h"
#include "socket/IdException.h"
#include "socket/IdStack.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

namespace quillet {

namespace {

// True only for a socket error with the access-denied code while the port text reads as an integer
// whose low 16 bits lie in 1..1023. For example, "65616" masks to 80 and counts, while "65536"
// masks to 0 and does not.
bool IsPrivilegedPortRefusal(const std::exception& AError, std::string_view APortText) {
  const auto* socketError = dynamic_cast<const EIdSocketError*>(&AError);
  std::int32_t number = 0;
  if (!socketError || socketError->SocketErrorCode() != Id_WSAEACCES ||
      !TryStrToInt(APortText, number)) {
    return false;
  }
  // The socket layer binds the low 16 bits of the number.
  const int port = number & 0xFFFF;
  return port != 0 && port < 1024;
}

// The time as strftime's "%Y-%m-%d %H:%M:%S" writes it. The fields of a real local time
// are written here directly, at a fraction of strftime's cost; anything else goes to it.
void AppendStamp(std::string& VLine, const std::tm& ATime) {
  const long long year = static_cast<long long>(ATime.tm_year) + 1900;
  // A year outside 1000..9999 or any field out of its range goes to strftime instead, so the
  // hand-written path only ever fills the fixed widths; a seconds value of 60 is allowed for a
  // leap second.
  const bool usual = year >= 1000 && year <= 9999 && ATime.tm_mon >= 0 && ATime.tm_mon <= 11 &&
                     ATime.tm_mday >= 1 && ATime.tm_mday <= 31 && ATime.tm_hour >= 0 &&
                     ATime.tm_hour <= 23 && ATime.tm_min >= 0 && ATime.tm_min <= 59 &&
                     ATime.tm_sec >= 0 && ATime.tm_sec <= 60;
  if (!usual) {
    char stamp[32] = {};
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &ATime);
    VLine += stamp;
    return;
  }
  AppendDecimal(VLine, year, 4);
  VLine += '-';
  // tm_mon counts from 0, so January, stored as 0, is written as month 1.
  AppendDecimal(VLine, ATime.tm_mon + 1, 2);
  VLine += '-';
  AppendDecimal(VLine, ATime.tm_mday, 2);
  VLine += ' ';
  AppendDecimal(VLine, ATime.tm_hour, 2);
  VLine += ':';
  AppendDecimal(VLine, ATime.tm_min, 2);
  VLine += ':';
  AppendDecimal(VLine, ATime.tm_sec, 2);
}

} // namespace

std::vector<std::string> LocalIPv4Addresses() {
  std::vector<std::string> others;
  std::vector<std::string> loopback;
  ifaddrs* list = nullptr;
  // On failure the empty list is returned, so the banner shows only the port line.
  if (getifaddrs(&list) != 0) {
    return others;
  }
  for (const ifaddrs* item = list; item; item = item->ifa_next) {
    // Only interfaces that are up and carry an IPv4 address are listed; entries with no address
    // are skipped.
    if (!item->ifa_addr || item->ifa_addr->sa_family != AF_INET || !(item->ifa_flags & IFF_UP)) {
      continue;
    }
    char text[INET_ADDRSTRLEN] = {};
    const auto* address = reinterpret_cast<const sockaddr_in*>(item->ifa_addr);
    if (!inet_ntop(AF_INET, &address->sin_addr, text, sizeof text)) {
      continue;
    }
    ((item->ifa_flags & IFF_LOOPBACK) ? loopback : others).emplace_back(text);
  }
  freeifaddrs(list);
  others.insert(others.end(), loopback.begin(), loopback.end());
  return others;
}

std::string ListeningText(int APort, const std::vector<std::string>& AAddresses) {
  const std::string port = IntToStr(APort);
  std::string text = "Quillet is listening on port " + port + "\n";
  for (const std::string& address : AAddresses) {
    text += "  http://" + address + ":" + port + "/\n";
  }
  return text;
}

std::string AccessLogLine(const std::tm& ATime, std::string_view AClient,
                          std::string_view ARequestLine) {
  std::string line;
  // Room for the usual line and the line end the log adds.
  line.reserve(24 + AClient.size() + ARequestLine.size());
  AppendStamp(line, ATime);
  line += ' ';
  line += AClient;
  line += " \"";
  static const char digits[] = "0123456789ABCDEF";
  for (const char c : ARequestLine) {
    const auto code = static_cast<unsigned char>(c);
    // Each escaped byte becomes four characters: a tab is written \x09 and a quote \x22, so the
    // only bare quotes are the two around the field.
    if (code < 0x20 || code > 0x7E || c == '"' || c == '\\') {
      line += "\\x";
      line += digits[code >> 4];
      line += digits[code & 15];
    } else {
      line += c;
    }
  }
  line += '"';
  return line;
}

void TAccessLog::Write(const std::tm& ATime, std::string_view AClient,
                       std::string_view ARequestLine) {
  std::string line = AccessLogLine(ATime, AClient, ARequestLine);
  line += '\n';
  // The line is built before the lock is taken, so the lock covers only the write, and Write and
  // WriteText share one lock.
  std::lock_guard<std::mutex> guard(FLock);
  FOut << line << std::flush;
}

void TAccessLog::WriteText(std::string_view AText) {
  std::lock_guard<std::mutex> guard(FLock);
  FOut << AText << std::flush;
}

TIdHTTPGetEvent LoggedPageHandler(const TForm1Logic& AForm, TAccessLog& ALog) {
  return [&AForm, &ALog](TIdPeerThread* AThread, TIdHTTPRequestInfo* ARequestInfo,
                         TIdHTTPResponseInfo* AResponseInfo) {
    // The log line follows the handler's return; if the handler raises, nothing is written.
    AForm.IdHTTPServer1CommandGet(AThread, ARequestInfo, AResponseInfo);
    ALog.Write(LocalTime(std::chrono::system_clock::now()), ARequestInfo->ClientAddress(),
               ARequestInfo->RequestLine());
  };
}

int RunHeadless(const TCommandLine& ACommandLine, TForm1Logic& AForm, TAccessLog& AOut,
                std::ostream& AErr, const std::function<void()>& AWaitForStop) {
  // Only options given on the command line replace the form's fields; the rest keep whatever the
  // form holds.
  if (ACommandLine.Port) {
    AForm.SetEdit1Text(*ACommandLine.Port);
  }
  if (ACommandLine.Message) {
    AForm.SetMemoText(*ACommandLine.Message);
  }
  try {
    AForm.Button1Click();
  } catch (const std::exception& E) {
    AErr << ErrorBoxText(E.what()) << '\n';
    // The port text is read back from the form, so the hint test sees the command-line port or the
    // form's own value.
    if (IsPrivilegedPortRefusal(E, AForm.Edit1Text())) {
      AErr << PrivilegedPortHint << '\n';
    }
    AErr.flush();
    return 1;
  }
  // BoundPort reports the port actually bound, so a start on port 0 prints the one the system
  // chose.
  AOut.WriteText(ListeningText(AForm.IdHTTPServer1().BoundPort(), LocalIPv4Addresses()));
  AWaitForStop();
  try {
    // A failed stop also returns 1; main then still calls StopServerForExit.
    AForm.Button2Click();
  } catch (const std::exception& E) {
    AErr << ErrorBoxText(E.what()) << '\n' << std::flush;
    return 1;
  }
  return 0;
}

} // namespace quillet
