#pragma once

#include <string>

namespace quillet {

// A modal error box: the caption, an error icon, the text and one OK button. Returns when
// the user closes it.
void ShowErrorBox(const std::string& ACaption, const std::string& AText);

} // namespace quillet
