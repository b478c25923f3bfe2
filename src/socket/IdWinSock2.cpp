/*
 * Satisfies the socket library interface with calls that do no work.
 */
#include "socket/IdWinSock2.h"

namespace quillet {

int StartSocketLibrary(std::uint16_t) {
  return 0;
}

void UnloadSocketLibrary() {}

} // namespace quillet
