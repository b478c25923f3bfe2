#pragma once

#include "platform/StringList.h"

#include <string>
#include <vector>

namespace quillet {

// A string list's lines, for comparing with an expected vector in tests.
inline std::vector<std::string> Lines(const TStringList& AList) {
  std::vector<std::string> lines;
  for (int i = 0; i < AList.Count(); ++i) {
    lines.push_back(AList.Strings(i));
  }
  return lines;
}

} // namespace quillet
