/*
 * Keeps the memo text, converted to CR LF, behind a mutex-guarded shared pointer that the window
 * thread swaps and connection threads copy.
 */
#include "app/MemoSnapshot.h"

namespace quillet {

std::string ToCRLF(std::string_view AText) {
  std::string result;
  result.reserve(AText.size());
  for (std::size_t i = 0; i < AText.size(); ++i) {
    // A lone LF gains a CR, so "a\nb\r\n" becomes "a\r\nb\r\n"; a lone CR is left as it is.
    if (AText[i] == '\n' && (i == 0 || AText[i - 1] != '\r')) {
      result += '\r';
    }
    result += AText[i];
  }
  return result;
}

TMemoSnapshot::TMemoSnapshot(std::string AText)
    : FText(std::make_shared<const std::string>(ToCRLF(AText))) {}

void TMemoSnapshot::SetText(std::string_view AText) {
  // The conversion runs before the lock, so readers wait only for the pointer swap.
  auto text = std::make_shared<const std::string>(ToCRLF(AText));
  std::lock_guard<std::mutex> guard(FLock);
  FText = std::move(text);
}

std::string TMemoSnapshot::Text() const {
  std::shared_ptr<const std::string> text;
  {
    std::lock_guard<std::mutex> guard(FLock);
    text = FText;
  }
  return *text;
}

} // namespace quillet
