#pragma once

#include "platform/Stream.h"

#include <string_view>

namespace quillet {

// Writes the text's bytes; the empty text writes nothing.
void WriteStreamText(TStream& AStream, std::string_view AText);
// Writes the text followed by CR LF.
void WriteStreamLine(TStream& AStream, std::string_view AText);

} // namespace quillet
