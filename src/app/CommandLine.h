#pragma once

#include "platform/Exception.h"

#include <optional>
#include <string>

namespace quillet {

QUILLET_EXCEPTION(ECommandLineError, Exception);

// quillet [--headless] [--port TEXT] [--message TEXT] | --help | --version
struct TCommandLine {
  bool Headless = false;
  bool Help = false;
  bool Version = false;
  // The port field's text, taken as it stands: the form converts it.
  std::optional<std::string> Port;
  // The memo's text; line ends become CR LF in the memo.
  std::optional<std::string> Message;
};

// Raises ECommandLineError for an unknown option, a stray argument or a missing value.
TCommandLine ParseCommandLine(int argc, const char* const* argv);

std::string UsageText();

} // namespace quillet
