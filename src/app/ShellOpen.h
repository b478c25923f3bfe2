#pragma once

#include <string>

namespace quillet {

// Hands a web address to the desktop's opener, xdg-open, started without a shell. The child
// gets none of this process's descriptors beyond the standard three and an empty signal
// mask, and is reaped in the background. Returns whether the opener could be started.
bool ShellOpen(const std::string& ATarget);

} // namespace quillet
