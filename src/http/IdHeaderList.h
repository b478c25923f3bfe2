#pragma once

#include "platform/StringList.h"

#include <string>
#include <string_view>

namespace quillet {

// The line with ABreakText inserted where it is wrapped: at the last break character
// before the column passes AMaxCol (or the first one after it), never inside double
// quotes, and keeping a break text that already stands in the line without doubling it.
std::string WrapLineText(std::string_view ALine, std::string_view ABreakText,
                         std::string_view ABreakChars, int AMaxCol);

// A header block: one "name: value" line per header, continuation lines (beginning with a
// blank or a tab) as entries of their own. Lookups by name ignore case.
class TIdHeaderList : public TStringList {
public:
  const std::string& Separator() const { return FSeparator; }
  void SetSeparator(std::string ASeparator);
  // When false, NameAt gives names upper-cased; lookups ignore case either way.
  bool MatchCase() const { return FMatchCase; }
  void SetMatchCase(bool AMatchCase) { FMatchCase = AMatchCase; }
  bool JoinContinuations() const { return FJoinContinuations; }
  void SetJoinContinuations(bool AJoin) { FJoinContinuations = AJoin; }
  bool WrapLines() const { return FWrapLines; }
  void SetWrapLines(bool AWrapLines) { FWrapLines = AWrapLines; }
  int WrapWidth() const { return FWrapWidth; }
  void SetWrapWidth(int AWrapWidth) { FWrapWidth = AWrapWidth; }

  // The text before the separator (not trimmed); empty for a line without one. Raises
  // EListError for an index out of range.
  std::string NameAt(int AIndex) const;
  // The trimmed value, continuation lines joined by one blank; empty out of range.
  std::string ValueAt(int AIndex) const;
  // The first line of that name, -1 when none.
  int IndexOfHeader(std::string_view AName) const;
  std::string HeaderValue(std::string_view AName) const;
  // Replaces the first header of that name in place, or appends it; an empty value removes
  // it with its continuation lines.
  void SetHeader(std::string_view AName, std::string_view AValue);
  // Adds the value of every header of that name, in order; nothing without a destination.
  void CollectValues(std::string_view AName, TStringList* VDest) const;
  // Deletes the continuation lines after the line. Raises EListError for an index out of
  // range.
  void RemoveContinuations(int AIndex);
  // The text wrapped at WrapWidth into a first line and continuation lines.
  TStringList WrapHeaderLine(std::string_view AText) const;
  // Puts the wrapped text at the index, replacing the line there. Raises EListError for an
  // index out of range.
  void WrapAndPlace(std::string_view AText, int AIndex);

private:
  // Where the name of ALine ends, found as NameAt finds it; npos without a separator.
  std::size_t NameLength(std::string_view ALine) const;
  // The name of the line as it stands, without a copy.
  std::string_view NameView(int AIndex) const;
  // Whether ALine is exactly AName, the separator and AValue.
  bool LineIs(std::string_view ALine, std::string_view AName, std::string_view AValue) const;
  // Whether NameView(AIndex) equals AName, ignoring case.
  bool NameIs(int AIndex, std::string_view AName) const;

  std::string FSeparator = ": ";
  // FSeparator without its trailing blanks: the part that ends a name.
  std::size_t FNameEndLength = 1;
  // The name end holds no letter, so matching it ignoring case is a plain search.
  bool FNameEndPlain = true;
  bool FMatchCase = false;
  bool FJoinContinuations = true;
  bool FWrapLines = true;
  int FWrapWidth = 78;
};

} // namespace quillet
