#pragma once

#include "platform/Exception.h"

namespace quillet {

// The root of every error family of the network units. It sits with the protocol
// utilities, the lowest units that raise it, so that every unit above can use it.
QUILLET_EXCEPTION(EIdException, Exception);

} // namespace quillet
