#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace quillet {

// Turns every LF that has no CR before it into CR LF; CR LF pairs stay as they are.
std::string ToCRLF(std::string_view AText);

// The memo text that connection threads put into each page. The window thread replaces it
// on every edit; readers get a whole text, never part of an edit.
class TMemoSnapshot {
public:
  explicit TMemoSnapshot(std::string AText = "Test\r\n");
  // Takes the memo's text with any line ends and keeps it with CR LF ones.
  void SetText(std::string_view AText);
  std::string Text() const;

private:
  mutable std::mutex FLock;
  // Readers copy the pointer under the lock and the text outside it.
  std::shared_ptr<const std::string> FText;
};

} // namespace quillet
