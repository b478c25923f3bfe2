#pragma once

#include <cstdint>

namespace quillet {

// The socket library binding. BSD sockets are linked directly, so starting the library
// has nothing to load and always succeeds, and releasing it has nothing to free.

// Answers 0 (success) for any version asked for.
int StartSocketLibrary(std::uint16_t AVersion);
void UnloadSocketLibrary();

} // namespace quillet
