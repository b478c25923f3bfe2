/*
 * Holds text helpers that count positions from 1, with 0 meaning "not found". They cover cutting
 * tokens, searching forwards and backwards, splitting text into numbered pieces, and simple
 * host-name tests. BytePos is the common byte search. CutToken and CutTokenNoCase find a separator
 * and hand the position to CutAt, while SplitPieces walks the text through FindFrom.
 * TIdReadMemoryStream reads from a caller's block through a position that Read advances and Seek
 * sets.
 */
#include "protocol/IdGlobal.h"

#include "platform/SysUtils.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace quillet {

namespace {

// 1-based position of ASub in AText by plain bytes; 0 when none.
int BytePos(std::string_view ASub, std::string_view AText) {
  // Without this check, find would match an empty ASub at offset 0 and report position 1.
  if (ASub.empty()) {
    return 0;
  }
  const auto pos = AText.find(ASub);
  return pos == std::string_view::npos ? 0 : static_cast<int>(pos) + 1;
}

std::string CutAt(std::string& VInput, int APos, std::size_t ASeparatorLength, bool ARemove) {
  // With no separator found, the whole input is the token.
  if (APos == 0) {
    std::string result = VInput;
    if (ARemove) {
      VInput.clear();
    }
    return result;
  }
  std::string result = VInput.substr(0, static_cast<std::size_t>(APos) - 1);
  if (ARemove) {
    // The token and its separator go together: "a,b" cut at "," gives "a" and leaves "b" (position
    // 2, 1 + 1 characters erased).
    VInput.erase(0, static_cast<std::size_t>(APos) - 1 + ASeparatorLength);
  }
  return result;
}

bool IsNulSeparator(std::string_view ASeparator) {
  // A separator made of one NUL character is searched by plain bytes, skipping FindSubstring and
  // the upper-casing in CutTokenNoCase.
  return ASeparator.size() == 1 && ASeparator[0] == '\0';
}

} // namespace

std::string CutToken(std::string& VInput, std::string_view ASeparator, bool ARemove,
                     bool ACaseSensitive) {
  if (!ACaseSensitive) {
    return CutTokenNoCase(VInput, ASeparator, ARemove);
  }
  const int pos =
      IsNulSeparator(ASeparator) ? BytePos(ASeparator, VInput) : FindSubstring(ASeparator, VInput);
  return CutAt(VInput, pos, ASeparator.size(), ARemove);
}

std::string CutTokenNoCase(std::string& VInput, std::string_view ASeparator, bool ARemove) {
  // The position found in the upper-cased copies is used to cut the original input, which keeps
  // its case.
  const int pos = IsNulSeparator(ASeparator)
                      ? BytePos(ASeparator, VInput)
                      : FindSubstring(UpperCase(ASeparator), UpperCase(VInput));
  return CutAt(VInput, pos, ASeparator.size(), ARemove);
}

int FindSubstring(std::string_view ASub, std::string_view AText) {
  return BytePos(ASub, AText);
}

int LastTextPos(std::string_view ASub, std::string_view AText, int AStart) {
  const int textLength = static_cast<int>(AText.size());
  const int subLength = static_cast<int>(ASub.size());
  if (AStart == -1) {
    AStart = textLength;
  }
  // The start is clamped so the substring fits: a 10-character text and a 3-character ASub start
  // at most at position 8.
  AStart = std::min(AStart, textLength - subLength + 1);
  for (int pos = AStart; pos >= 1; --pos) {
    // Positions whose first character differs are passed over without a full compare.
    if (!ASub.empty() && UpCase(AText[static_cast<std::size_t>(pos) - 1]) != UpCase(ASub[0])) {
      continue;
    }
    // The full compare ignores ASCII case, just as the first-character test above does.
    if (SameText(AText.substr(static_cast<std::size_t>(pos) - 1, ASub.size()), ASub)) {
      return pos;
    }
  }
  return 0;
}

int IndexInTextArray(std::string_view AText, const std::string_view* AArray, std::size_t ACount,
                     bool ACaseSensitive) {
  for (std::size_t i = 0; i < ACount; ++i) {
    if (ACaseSensitive ? AText == AArray[i] : SameText(AText, AArray[i])) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

int IndexInTextArray(std::string_view AText, std::initializer_list<std::string_view> AArray,
                     bool ACaseSensitive) {
  return IndexInTextArray(AText, AArray.begin(), AArray.size(), ACaseSensitive);
}

int FindInMemory(std::string_view ASub, const void* ABlock, std::size_t ASize) {
  // An ASub longer than the block cannot occur in it, so the search is skipped.
  if (ASub.empty() || ASub.size() > ASize) {
    return 0;
  }
  return BytePos(ASub, std::string_view(static_cast<const char*>(ABlock), ASize));
}

int FindFrom(std::string_view ASub, std::string_view AText, int AStart) {
  if (ASub.empty() || ASub.size() > AText.size()) {
    return 0;
  }
  // A start of 0 or below searches from the beginning. A start past the end finds nothing.
  const std::size_t from = AStart <= 0 ? 0 : static_cast<std::size_t>(AStart) - 1;
  if (from >= AText.size()) {
    return 0;
  }
  const auto pos = AText.find(ASub, from);
  return pos == std::string_view::npos ? 0 : static_cast<int>(pos) + 1;
}

namespace {

// The walk shared by both splitters: each non-empty piece with its 1-based position in
// AText shifted by AOffset, optionally trimmed.
void SplitPieces(std::string_view AText, TStringList& VList, std::string_view ADelimiter,
                 int AOffset, bool ATrimPieces) {
  // Pieces that are empty, either as cut or after trimming, add nothing, but the walk still moves
  // past them.
  auto addPiece = [&](std::string_view piece, int start) {
    if (piece.empty()) {
      return;
    }
    std::string text = ATrimPieces ? Trim(piece) : std::string(piece);
    if (!text.empty()) {
      VList.AddNumber(std::move(text), start + AOffset);
    }
  };
  int start = 1;
  const int length = static_cast<int>(AText.size());
  while (start <= length) {
    const int next = FindFrom(ADelimiter, AText, start);
    if (next == 0) {
      break;
    }
    addPiece(
        AText.substr(static_cast<std::size_t>(start) - 1, static_cast<std::size_t>(next - start)),
        start);
    // The next piece starts after the delimiter: "a,,b" split at "," gives "a" at 1 and "b" at 4,
    // with the empty piece between them skipped.
    start = next + static_cast<int>(ADelimiter.size());
  }
  // Text after the last delimiter, or the whole text when there is no delimiter, forms the final
  // piece.
  if (start <= length) {
    addPiece(AText.substr(static_cast<std::size_t>(start) - 1), start);
  }
}

} // namespace

void SplitAtDelimiter(std::string_view AText, TStringList& VList, std::string_view ADelimiter) {
  VList.Clear();
  SplitPieces(AText, VList, ADelimiter, 0, false);
}

void SplitTrimmedColumns(std::string_view AText, TStringList& VList, std::string_view ADelimiter) {
  VList.Clear();
  const std::string trimmed = Trim(AText);
  if (trimmed.empty()) {
    return;
  }
  // The count of leading blanks moves positions back into the untrimmed text. In "  a, b", "a" is
  // numbered 3 and "b" is numbered 5, which is where its piece " b" begins before that piece is
  // trimmed.
  const int leading = static_cast<int>(AText.size() - TrimLeft(AText).size());
  SplitPieces(trimmed, VList, ADelimiter, leading, true);
}

bool IsDottedQuad(std::string_view AText) {
  std::string rest = Trim(AText);
  for (int i = 0; i < 4; ++i) {
    // Each of the four parts must convert to 0..255. A part that does not convert gives -1 and
    // fails the test.
    const std::int32_t value = StrToIntDef(CutToken(rest, "."), -1);
    if (value < 0 || value > 255) {
      return false;
    }
  }
  return true;
}

bool IsPlainHostName(std::string_view AText) {
  if (!AText.empty() && AText[0] == '.') {
    return false;
  }
  // A leading "." marks a domain, and a dotted quad marks an address. Neither counts as a host
  // name.
  return !IsDottedQuad(AText);
}

std::string DomainPart(std::string_view AHost) {
  const auto pos = AHost.find('.');
  // "mail.host.net" gives ".host.net", with the leading "." kept.
  return std::string(pos == std::string_view::npos ? AHost : AHost.substr(pos));
}

void SleepMilliseconds(std::int64_t AMilliseconds) {
  // Zero or negative durations return at once without sleeping.
  if (AMilliseconds > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(AMilliseconds));
  }
}

std::int64_t FileSizeOf(const std::string& AFileName) {
  // The file is opened only to read its size and is closed when the stream goes out of scope.
  TFileStream file(AFileName, TFileMode::fmOpenRead);
  return file.Size();
}

void TIdReadMemoryStream::AttachMemory(const void* ABlock, std::int64_t ASize) {
  FBlock = static_cast<const char*>(ABlock);
  FSize = ASize;
  FPosition = 0;
}

std::int64_t TIdReadMemoryStream::Read(void* ABuffer, std::int64_t ACount) {
  // The count is limited to the bytes left, and never drops below zero when Seek has moved the
  // position past the end.
  const std::int64_t n = std::max<std::int64_t>(0, std::min(ACount, FSize - FPosition));
  if (n > 0) {
    std::memcpy(ABuffer, FBlock + FPosition, static_cast<std::size_t>(n));
    FPosition += n;
  }
  return n;
}

std::int64_t TIdReadMemoryStream::Write(const void*, std::int64_t) {
  return 0;
}

std::int64_t TIdReadMemoryStream::Seek(std::int64_t AOffset, TSeekOrigin AOrigin) {
  // SeekTarget works out the new position from the origin, and Seek returns it as the result.
  FPosition = SeekTarget(FPosition, FSize, AOffset, AOrigin);
  return FPosition;
}

// The size stays that of the attached block.
void TIdReadMemoryStream::SetSize(std::int64_t) {}

} // namespace quillet
