/*
 * Text helpers over a TStream: WriteStreamLine builds the text plus CR LF in one string and passes
 * it to WriteStreamText, which skips empty text.
 */
#include "connection/IdStream.h"

#include <string>

namespace quillet {

void WriteStreamText(TStream& AStream, std::string_view AText) {
  if (!AText.empty()) {
    AStream.WriteText(AText);
  }
}

void WriteStreamLine(TStream& AStream, std::string_view AText) {
  std::string line;
  line.reserve(AText.size() + 2);
  line.append(AText).append("\r\n");
  WriteStreamText(AStream, line);
}

} // namespace quillet
