/*
 * Turns the program's arguments into a TCommandLine, one argument at a time from argv[1]. The
 * three flags must match exactly, while "--port" and "--message" go through TakeValue, which takes
 * either the next argument or the text after "=". Anything else raises ECommandLineError, and a
 * repeated value option keeps its last value.
 */
#include "app/CommandLine.h"

#include <string_view>

namespace quillet {

namespace {

// Takes the value of "--name VALUE" or "--name=VALUE"; false when AArg is another option.
bool TakeValue(std::string_view AArg, std::string_view AName, int argc, const char* const* argv,
               int& VIndex, std::optional<std::string>& VValue) {
  // The bare form takes the next argument as the value, even one that starts with "--", and
  // advances VIndex so the caller's loop skips it.
  if (AArg == AName) {
    if (VIndex + 1 >= argc) {
      throw ECommandLineError(Format("option '%s' needs a value", AName));
    }
    VValue = argv[++VIndex];
    return true;
  }
  // Needs "=" right after the name, so "--portal" is not read as "--port"; "--port=" gives an
  // empty value.
  if (AArg.size() > AName.size() && AArg.substr(0, AName.size()) == AName &&
      AArg[AName.size()] == '=') {
    VValue = std::string(AArg.substr(AName.size() + 1));
    return true;
  }
  return false;
}

} // namespace

TCommandLine ParseCommandLine(int argc, const char* const* argv) {
  TCommandLine result;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--headless") {
      result.Headless = true;
    } else if (arg == "--help" || arg == "-h") {
      result.Help = true;
    } else if (arg == "--version") {
      result.Version = true;
    } else if (!TakeValue(arg, "--port", argc, argv, i, result.Port) &&
               !TakeValue(arg, "--message", argc, argv, i, result.Message)) {
      // Reached when neither value option matched, so a stray positional argument also lands here.
      throw ECommandLineError(Format("unknown argument '%s'", arg));
    }
  }
  return result;
}

std::string UsageText() {
  return "Usage: quillet [--headless] [--port TEXT] [--message TEXT]\n"
         "       quillet --help | --version\n"
         "\n"
         "Serves a small plain-text page over HTTP on a TCP port of this computer, to check\n"
         "that the port can be reached from elsewhere. Without --headless it opens the window,\n"
         "with the port field and the message filled in from --port and --message.\n"
         "\n"
         "  --headless        serve without a window until SIGINT or SIGTERM\n"
         "  --port TEXT       the port, as typed into the window (default 81; 0 lets the\n"
         "                    system choose; $51 or 0x51 are hexadecimal)\n"
         "  --message TEXT    the message the page carries (default \"Test\")\n"
         "  --help            show this text\n"
         "  --version         show the version\n";
}

} // namespace quillet
