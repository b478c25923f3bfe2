/*
 * Reads and edits a block of header lines held as strings. Each lookup by name goes through
 * NameLength, which finds the name end (the separator without its trailing blanks) in the line
 * itself. SetSeparator precomputes that name end and whether it holds letters. ValueAt reads a
 * value and joins any continuation lines. SetHeader replaces, appends or deletes a header. With
 * wrapping on, it first drops the old continuation lines and then places the text, wrapped by
 * WrapLineText, as one line plus continuation lines.
 */
#include "http/IdHeaderList.h"

#include "platform/SysUtils.h"
#include "protocol/IdGlobal.h"

namespace quillet {

namespace {

bool IsContinuation(const std::string& ALine) {
  return !ALine.empty() && (ALine[0] == ' ' || ALine[0] == '\t');
}

char UpperChar(char AChar) {
  return AChar >= 'a' && AChar <= 'z' ? static_cast<char>(AChar - 'a' + 'A') : AChar;
}

} // namespace

std::string WrapLineText(std::string_view ALine, std::string_view ABreakText,
                         std::string_view ABreakChars, int AMaxCol) {
  // Positions and the column count from 1, as the wrap rules are stated.
  const std::size_t length = ALine.size();
  // Maps a 1-based position to the view's 0-based index.
  const auto at = [ALine](std::size_t APos) { return ALine[APos - 1]; };
  const auto isBreakChar = [ABreakChars](char c) {
    return ABreakChars.find(c) != std::string_view::npos;
  };
  std::string result;
  std::size_t pos = 1;
  std::size_t start = 1;
  std::size_t breakPos = 0;
  long long column = 1;
  bool quoted = false;
  bool existingBreak = false;
  while (pos <= length) {
    const char c = at(pos);
    if (!ABreakText.empty() && c == ABreakText[0]) {
      // Outside quotes, the whole break text is compared ignoring case; on a match, pos moves to
      // its last character and the line is cut there without adding a new break text.
      if (!quoted && SameText(ALine.substr(pos - 1, ABreakText.size()), ABreakText)) {
        existingBreak = true;
        pos += ABreakText.size() - 1;
        breakPos = pos;
      }
    } else if (isBreakChar(c)) {
      if (!quoted) {
        breakPos = pos;
      }
    } else if (c == '"') {
      quoted = !quoted;
    }
    ++pos;
    ++column;
    if (quoted) {
      continue;
    }
    // Example: "ab,cd,ef" with break char ',' and AMaxCol 4. Reading 'c' brings the column to 5,
    // so "ab," is emitted followed by the break text. Counting restarts from the break at column
    // 2.
    if (existingBreak || (column > AMaxCol && breakPos > start)) {
      // The column restarts at the number of characters already read past the break.
      column = static_cast<long long>(pos - breakPos);
      result.append(ALine.substr(start - 1, breakPos - start + 1));
      if (c != '"') {
        while (pos <= length && (isBreakChar(at(pos)) || at(pos) == '\r' || at(pos) == '\n')) {
          ++pos;
        }
      }
      // An existing break already stands in the emitted text, so no break text is added for it.
      if (!existingBreak && pos < length) {
        result.append(ABreakText);
      }
      start = breakPos + 1;
      existingBreak = false;
    }
  }
  if (start <= length) {
    result.append(ALine.substr(start - 1));
  }
  return result;
}

void TIdHeaderList::SetSeparator(std::string ASeparator) {
  FSeparator = std::move(ASeparator);
  FNameEndLength = FSeparator.size();
  // Trailing characters up to the blank are dropped: ": " gives a name end of ":" with length 1.
  while (FNameEndLength > 0 && static_cast<unsigned char>(FSeparator[FNameEndLength - 1]) <= ' ') {
    --FNameEndLength;
  }
  FNameEndPlain = true;
  for (std::size_t i = 0; i < FNameEndLength; ++i) {
    // A character whose upper and lower forms differ is a letter: ":" is plain, while a name end
    // containing "X" is not.
    if (UpperChar(FSeparator[i]) != LoCase(FSeparator[i])) {
      FNameEndPlain = false;
    }
  }
}

std::size_t TIdHeaderList::NameLength(std::string_view ALine) const {
  // Every lookup comes here: it works on the line in place rather than on upper-cased
  // copies.
  const std::string_view separator = std::string_view(FSeparator).substr(0, FNameEndLength);
  if (separator.empty()) {
    return std::string_view::npos;
  }
  // Without letters in the name end, or when case matters, a direct search finds it; otherwise
  // each line character is upper-cased and compared with the name end as stored.
  if (FMatchCase || FNameEndPlain) {
    return ALine.find(separator);
  }
  for (std::size_t pos = 0; pos + separator.size() <= ALine.size(); ++pos) {
    std::size_t k = 0;
    while (k < separator.size() && UpperChar(ALine[pos + k]) == separator[k]) {
      ++k;
    }
    if (k == separator.size()) {
      return pos;
    }
  }
  return std::string_view::npos;
}

std::string_view TIdHeaderList::NameView(int AIndex) const {
  const std::string_view line = Strings(AIndex);
  const std::size_t length = NameLength(line);
  return length == std::string_view::npos ? std::string_view() : line.substr(0, length);
}

bool TIdHeaderList::NameIs(int AIndex, std::string_view AName) const {
  // An empty name matches lines whose name is empty, including lines without a separator.
  if (AName.empty()) {
    return NameView(AIndex).empty();
  }
  // The name matches when the line starts with it and the first name end stands right
  // after it; lines that differ early are passed over without searching them.
  const std::string_view line = Strings(AIndex);
  // Example: AName "Host" and name end ":" give end 5. "Host: x" matches, because
  // NameLength("Host:") is 4. "Hostname: x" fails, because "Hostn" holds no ":".
  const std::size_t end = AName.size() + FNameEndLength;
  return FNameEndLength > 0 && line.size() >= end && UpCase(line[0]) == UpCase(AName[0]) &&
         SameText(line.substr(0, AName.size()), AName) &&
         NameLength(line.substr(0, end)) == AName.size();
}

std::string TIdHeaderList::NameAt(int AIndex) const {
  const std::string_view name = NameView(AIndex);
  return FMatchCase ? std::string(name) : UpperCase(name);
}

bool TIdHeaderList::LineIs(std::string_view ALine, std::string_view AName,
                           std::string_view AValue) const {
  // Equal length plus matching prefix, separator and suffix means the line is exactly name,
  // separator and value.
  return ALine.size() == AName.size() + FSeparator.size() + AValue.size() &&
         ALine.starts_with(AName) && ALine.substr(AName.size()).starts_with(FSeparator) &&
         ALine.ends_with(AValue);
}

std::string TIdHeaderList::ValueAt(int AIndex) const {
  if (AIndex < 0 || AIndex >= Count()) {
    return std::string();
  }
  const std::string_view line = Strings(AIndex);
  // The value starts after the name and the separator's first character.
  const std::size_t from = NameView(AIndex).size() + 1;
  const std::string_view first = from < line.size() ? line.substr(from) : std::string_view();
  int next = AIndex + 1;
  if (!FJoinContinuations || next >= Count() || !IsContinuation(Strings(next))) {
    return Trim(first);
  }
  std::string value(first);
  for (; next < Count() && IsContinuation(Strings(next)); ++next) {
    // Example: "Accept: a," followed by continuation " b" yields "a, b".
    value = Trim(value) + " " + Trim(Strings(next));
  }
  return Trim(value);
}

int TIdHeaderList::IndexOfHeader(std::string_view AName) const {
  for (int i = 0; i < Count(); ++i) {
    if (NameIs(i, AName)) {
      return i;
    }
  }
  return -1;
}

std::string TIdHeaderList::HeaderValue(std::string_view AName) const {
  // Most names asked for are absent.
  const int index = IndexOfHeader(AName);
  return index < 0 ? std::string() : ValueAt(index);
}

void TIdHeaderList::SetHeader(std::string_view AName, std::string_view AValue) {
  int index = IndexOfHeader(AName);
  if (!AValue.empty()) {
    // The shortcut is skipped when wrapping, because the line may have continuation lines that
    // need rewriting.
    if (!FWrapLines && index != -1 && LineIs(Strings(index), AName, AValue)) {
      // Setting a header again to the text it has (the response restates the length and
      // type its base wrote) changes nothing.
      return;
    }
    std::string line;
    line.reserve(AName.size() + FSeparator.size() + AValue.size());
    line.append(AName).append(FSeparator).append(AValue);
    if (FWrapLines) {
      if (index == -1) {
        // A new empty line is appended for WrapAndPlace to replace.
        index = Add(std::string());
      }
      RemoveContinuations(index);
      WrapAndPlace(line, index);
    } else if (index == -1) {
      Add(std::move(line));
    } else {
      SetStrings(index, std::move(line));
    }
  } else if (index != -1) {
    if (FWrapLines) {
      // Continuations go first, so the header line is not left behind with orphaned continuation
      // lines after Delete.
      RemoveContinuations(index);
    }
    Delete(index);
  }
}

void TIdHeaderList::CollectValues(std::string_view AName, TStringList* VDest) const {
  if (VDest == nullptr) {
    return;
  }
  for (int i = 0; i < Count(); ++i) {
    if (NameIs(i, AName)) {
      VDest->Add(ValueAt(i));
    }
  }
}

void TIdHeaderList::RemoveContinuations(int AIndex) {
  // Only to raise the list's index error for a line that does not exist.
  static_cast<void>(Strings(AIndex));
  while (AIndex + 1 < Count() && IsContinuation(Strings(AIndex + 1))) {
    Delete(AIndex + 1);
  }
}

TStringList TIdHeaderList::WrapHeaderLine(std::string_view AText) const {
  std::string wrapped = WrapLineText(AText, "\r\n ", "\t ,", FWrapWidth);
  TStringList pieces;
  while (!wrapped.empty()) {
    // The blank of the break text "\r\n " stays at the start of each following piece, which makes
    // it a continuation line.
    pieces.Add(TrimRight(CutToken(wrapped, "\r\n")));
  }
  return pieces;
}

void TIdHeaderList::WrapAndPlace(std::string_view AText, int AIndex) {
  const TStringList pieces = WrapHeaderLine(AText);
  // An empty text wraps into no pieces and leaves the line empty.
  SetStrings(AIndex, pieces.Empty() ? std::string() : pieces.Strings(pieces.Count() - 1));
  for (int i = 0; i + 1 < pieces.Count(); ++i) {
    Insert(AIndex + i, pieces.Strings(i));
  }
}

} // namespace quillet
