#pragma once

#include "app/CommandLine.h"
#include "app/Form1Logic.h"
#include "http/IdCustomHTTPServer.h"

#include <ctime>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace quillet {

// The local IPv4 addresses in dotted form, in interface order with loopback ones last.
std::vector<std::string> LocalIPv4Addresses();

// "Quillet is listening on port N", then "  http://ADDRESS:N/" for each address.
std::string ListeningText(int APort, const std::vector<std::string>& AAddresses);

// Local time, client address and the request line in quotes. The request line comes from
// the network, so every byte outside printable ASCII, the quote and the backslash are
// written as \xHH: nothing a client sends can steer the terminal that shows the log.
std::string AccessLogLine(const std::tm& ATime, std::string_view AClient,
                          std::string_view ARequestLine);

// Writes access-log lines from any thread, one whole line at a time, flushed at once.
// Everything else for the same stream goes through it too, so that nothing interleaves.
class TAccessLog {
public:
  explicit TAccessLog(std::ostream& AOut) : FOut(AOut) {}
  void Write(const std::tm& ATime, std::string_view AClient, std::string_view ARequestLine);
  void WriteText(std::string_view AText);

private:
  std::mutex FLock;
  std::ostream& FOut;
};

// The form's page handler, then one access-log line for each page it sent. A request whose
// page could not be sent is not logged.
TIdHTTPGetEvent LoggedPageHandler(const TForm1Logic& AForm, TAccessLog& ALog);

// The line added to a refused start on a port below 1024.
inline constexpr const char* PrivilegedPortHint =
    "Ports below 1024 need privileges: run as root, grant the program CAP_NET_BIND_SERVICE, "
    "or pick a port from 1024 up.";

// Runs the form headless: fills the port field and the memo from the command line, starts,
// prints where it listens to AOut, waits for AWaitForStop and stops. A failure prints what
// the error box would show to AErr, with the hint when the system refused a port below
// 1024. Returns the exit status: 0 after a clean stop, 1 after a failure.
int RunHeadless(const TCommandLine& ACommandLine, TForm1Logic& AForm, TAccessLog& AOut,
                std::ostream& AErr, const std::function<void()>& AWaitForStop);

} // namespace quillet
