// The benchmark's server: the library's HTTP server on 127.0.0.1 answering every request
// with the port-test page, as the application does. Prints "port N" once it listens; a
// line "stop" or the end of its input deactivates it and prints "stop_ms N" before it
// exits.
//
//   quillet_bench_server [--port N] [--keep-alive] [--listen-queue N] [--message TEXT]

#include "app/PortTestPage.h"
#include "http/IdHTTPServer.h"
#include "platform/DateTime.h"
#include "platform/DescriptorLimit.h"
#include "platform/SysUtils.h"

#include <chrono>
#include <clocale>
#include <iostream>
#include <string>
#include <string_view>

namespace quillet {
namespace {

int Main(int argc, char** argv) {
  int port = 0;
  bool keepAlive = false;
  int listenQueue = 0; // 0: the server's own
  std::string memo;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--port" && i + 1 < argc) {
      port = StrToInt(argv[++i]);
    } else if (arg == "--keep-alive") {
      keepAlive = true;
    } else if (arg == "--listen-queue" && i + 1 < argc) {
      listenQueue = StrToInt(argv[++i]);
    } else if (arg == "--message" && i + 1 < argc) {
      memo = argv[++i];
    } else {
      std::cerr << "usage: quillet_bench_server [--port N] [--keep-alive] [--listen-queue N] "
                   "[--message TEXT]\n";
      return 2;
    }
  }
  std::setlocale(LC_TIME, "");
  RaiseDescriptorLimit();

  TIdHTTPServer server;
  server.SetKeepAlive(keepAlive);
  if (listenQueue > 0) {
    server.SetListenQueue(listenQueue);
  }
  server.OnCommandGet = [&memo](TIdPeerThread*, TIdHTTPRequestInfo*,
                                TIdHTTPResponseInfo* AResponseInfo) {
    AResponseInfo->SetExpires(Now() - 1);
    AResponseInfo->SetStatusCode(200);
    AResponseInfo->SetContentType("text/plain");
    AResponseInfo->SetBodyText(PortTestPageBody(memo, LocalTime(std::chrono::system_clock::now())));
    AResponseInfo->SendBody();
  };
  TIdSocketHandle* binding = server.Bindings().AddBinding();
  binding->SetIP("127.0.0.1");
  binding->SetPort(port);
  server.SetActive(true);
  std::cout << "port " << binding->Port() << std::endl;

  std::string line;
  while (std::getline(std::cin, line) && line != "stop") {
  }
  const auto start = std::chrono::steady_clock::now();
  server.SetActive(false);
  const auto took = std::chrono::steady_clock::now() - start;
  std::cout << "stop_ms " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
            << std::endl;
  return 0;
}

} // namespace
} // namespace quillet

int main(int argc, char** argv) {
  return quillet::Main(argc, argv);
}
