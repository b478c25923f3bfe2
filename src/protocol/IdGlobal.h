#pragma once

#include "platform/Stream.h"
#include "platform/StringList.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace quillet {

// Text positions here are 1-based, 0 meaning "not found".

// The text before the first ASeparator. With ARemove, VInput loses that text and the
// separator (or becomes empty when there is no separator). An empty separator is never
// found.
std::string CutToken(std::string& VInput, std::string_view ASeparator, bool ARemove = true,
                     bool ACaseSensitive = true);
// As CutToken, matching the separator without regard to ASCII case.
std::string CutTokenNoCase(std::string& VInput, std::string_view ASeparator, bool ARemove = true);

// Position of the first ASub in AText, case-sensitive; 0 when none or ASub is empty.
// The code page has no lead bytes, so this is a plain byte search.
int FindSubstring(std::string_view ASub, std::string_view AText);
// Position of the last ASub (ASCII case ignored) that begins at or before AStart
// (-1 = the end of AText); 0 when none.
int LastTextPos(std::string_view ASub, std::string_view AText, int AStart = -1);
// 0-based index of the first element equal to AText; -1 when none.
int IndexInTextArray(std::string_view AText, std::initializer_list<std::string_view> AArray,
                     bool ACaseSensitive = true);
int IndexInTextArray(std::string_view AText, const std::string_view* AArray, std::size_t ACount,
                     bool ACaseSensitive = true);
// Position of ASub in the memory block; 0 when none, ASub is empty or longer than ASize.
int FindInMemory(std::string_view ASub, const void* ABlock, std::size_t ASize);
// Position (from the start of AText) of the first ASub at or after AStart (0 = 1).
int FindFrom(std::string_view ASub, std::string_view AText, int AStart);

// The non-empty pieces between delimiters, each with its start position as the item's
// number. VList is cleared first.
void SplitAtDelimiter(std::string_view AText, TStringList& VList, std::string_view ADelimiter);
// As SplitAtDelimiter on the trimmed text, each piece trimmed, positions counted in the
// untrimmed text.
void SplitTrimmedColumns(std::string_view AText, TStringList& VList, std::string_view ADelimiter);

// Four dotted numbers 0 to 255 (text after a fourth "." is not examined).
bool IsDottedQuad(std::string_view AText);
// A host name rather than a domain (leading ".") or an address.
bool IsPlainHostName(std::string_view AText);
// The host's text from its first "." on; the whole text without one.
std::string DomainPart(std::string_view AHost);

inline const std::string& ChooseText(bool AFlag, const std::string& ATrue,
                                     const std::string& AFalse) {
  return AFlag ? ATrue : AFalse;
}
inline std::string_view ChooseText(bool AFlag, std::string_view ATrue, std::string_view AFalse) {
  return AFlag ? ATrue : AFalse;
}
inline std::int64_t SmallerOf(std::int64_t A, std::int64_t B) {
  return B < A ? B : A;
}

void SleepMilliseconds(std::int64_t AMilliseconds);
// Raises EFOpenError when the file cannot be opened.
std::int64_t FileSizeOf(const std::string& AFileName);

// A read-only stream over a caller's memory block, which it never owns or frees.
// Writing writes nothing; setting the size does nothing.
class TIdReadMemoryStream : public TStream {
public:
  TIdReadMemoryStream() = default;
  TIdReadMemoryStream(const void* ABlock, std::int64_t ASize) { AttachMemory(ABlock, ASize); }

  void AttachMemory(const void* ABlock, std::int64_t ASize);
  std::int64_t Read(void* ABuffer, std::int64_t ACount) override;
  std::int64_t Write(const void* ABuffer, std::int64_t ACount) override;
  std::int64_t Seek(std::int64_t AOffset, TSeekOrigin AOrigin) override;
  std::int64_t Size() override { return FSize; }
  void SetSize(std::int64_t ANewSize) override;

private:
  const char* FBlock = nullptr;
  std::int64_t FSize = 0;
  std::int64_t FPosition = 0;
};

} // namespace quillet
