#include "app/CommandLine.h"
#include "app/Form1.h"
#include "app/Form1Logic.h"
#include "app/HTTPServerControl.h"
#include "app/Headless.h"
#include "app/StopSignals.h"
#include "platform/DescriptorLimit.h"

#include <FL/Fl.H>
#include <FL/Fl_Window.H>

#include <clocale>
#include <cstdlib>
#include <functional>
#include <iostream>

namespace quillet {
namespace {

// Deactivates the server before the process ends. Connection threads that outlive the
// wait would run on into freed objects, so the process ends at once instead.
void StopServerForExit(TServerControl& AServer) {
  try {
    AServer.SetActive(false);
  } catch (const std::exception& E) {
    std::cerr << "quillet: " << ErrorBoxText(E.what()) << " Ending anyway.\n" << std::flush;
    std::_Exit(1);
  }
}

int RunWindow(const TCommandLine& ACommandLine, THTTPServerControl& AServer) {
  TForm1Logic form(AServer);
  // The page handler reads only the memo snapshot, never a widget: it runs on connection
  // threads while the toolkit runs on this one.
  AServer.IdHTTPServer1().OnCommandGet =
      std::bind_front(&TForm1Logic::IdHTTPServer1CommandGet, &form);
  if (ACommandLine.Port) {
    form.SetEdit1Text(*ACommandLine.Port);
  }
  if (ACommandLine.Message) {
    form.SetMemoText(*ACommandLine.Message);
  }
  Fl_Window::default_xclass("quillet");
  TForm1 window(form);
  window.Show();
  Fl::run();
  StopServerForExit(AServer);
  return 0;
}

int Main(int argc, char** argv) {
  TCommandLine commandLine;
  try {
    commandLine = ParseCommandLine(argc, argv);
  } catch (const ECommandLineError& E) {
    std::cerr << "quillet: " << E.Message() << "\nTry 'quillet --help'.\n";
    return 2;
  }
  if (commandLine.Help) {
    std::cout << UsageText();
    return 0;
  }
  if (commandLine.Version) {
    std::cout << "quillet " QUILLET_VERSION "\n";
    return 0;
  }
  // Dates follow the user's regional format; number and case handling stay ASCII.
  std::setlocale(LC_TIME, "");
  // Every connection holds a descriptor; the usual soft limit of 1024 is soon reached.
  RaiseDescriptorLimit();
  if (!commandLine.Headless) {
    THTTPServerControl server;
    return RunWindow(commandLine, server);
  }
  // Before the server exists, so that its threads inherit the blocked signals.
  TStopSignals stopSignals;
  // Made before the server and so destroyed after it: connection threads write to it.
  TAccessLog accessLog(std::cout);
  THTTPServerControl server;
  TForm1Logic form(server);
  server.IdHTTPServer1().OnCommandGet = LoggedPageHandler(form, accessLog);
  const int status =
      RunHeadless(commandLine, form, accessLog, std::cerr, [&] { stopSignals.Wait(); });
  StopServerForExit(server);
  return status;
}

} // namespace
} // namespace quillet

int main(int argc, char** argv) {
  return quillet::Main(argc, argv);
}
