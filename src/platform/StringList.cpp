/*
 * Implements TStringList as a vector of items, each holding a text, an unowned object pointer and
 * a number. Every index access goes through At, which raises EListError through RaiseIndexError.
 * The name=value methods split each line at its first FNameValueSeparator and compare names with
 * SameText. SetValues is built from IndexOfName, Delete, SetStrings and Add. Text and SetText
 * convert between the list and a string broken into lines.
 */
#include "platform/StringList.h"

#include "platform/Exception.h"
#include "platform/SysUtils.h"

namespace quillet {

void TStringList::RaiseIndexError(int AIndex) {
  throw EListError(Format("List index out of bounds (%d)", AIndex));
}

void TStringList::MakeRoom() {
  // Most lists hold a handful of lines (a header block): room for several at the first
  // add spares the reallocations of growing from one.
  constexpr std::size_t kFirstCapacity = 8;
  // Only a full vector below eight slots is reserved for, so the first Add gets eight slots; after
  // that the vector grows in its own way.
  if (FItems.size() == FItems.capacity() && FItems.capacity() < kFirstCapacity) {
    FItems.reserve(kFirstCapacity);
  }
}

void TStringList::SetStrings(int AIndex, std::string AText) {
  At(AIndex).Text = std::move(AText);
}
void* TStringList::Objects(int AIndex) const {
  return At(AIndex).Object;
}
void TStringList::SetObjects(int AIndex, void* AObject) {
  At(AIndex).Object = AObject;
}
std::int64_t TStringList::Numbers(int AIndex) const {
  return At(AIndex).Number;
}
void TStringList::SetNumbers(int AIndex, std::int64_t ANumber) {
  At(AIndex).Number = ANumber;
}

int TStringList::Add(std::string AText) {
  MakeRoom();
  // Item{text} leaves the object null and the number 0.
  FItems.push_back(Item{std::move(AText)});
  return Count() - 1;
}

int TStringList::AddObject(std::string AText, void* AObject) {
  MakeRoom();
  FItems.push_back(Item{std::move(AText), AObject});
  return Count() - 1;
}

int TStringList::AddNumber(std::string AText, std::int64_t ANumber) {
  MakeRoom();
  FItems.push_back(Item{std::move(AText), nullptr, ANumber});
  return Count() - 1;
}

void TStringList::Insert(int AIndex, std::string AText) {
  // Count() is accepted here as an append position, which At would reject, so the range is checked
  // here.
  if (AIndex < 0 || AIndex > Count()) {
    RaiseIndexError(AIndex);
  }
  FItems.insert(FItems.begin() + AIndex, Item{std::move(AText)});
}

void TStringList::Delete(int AIndex) {
  // At is called only for its range check, which throws before erase could get an invalid
  // iterator.
  At(AIndex);
  FItems.erase(FItems.begin() + AIndex);
}

void TStringList::Clear() {
  FItems.clear();
}

void TStringList::AddStrings(const TStringList& ASource) {
  // Object pointers are copied as they are, so both lists then point at the same objects.
  FItems.insert(FItems.end(), ASource.FItems.begin(), ASource.FItems.end());
}

int TStringList::IndexOf(std::string_view AText) const {
  for (std::size_t i = 0; i < FItems.size(); ++i) {
    if (SameText(FItems[i].Text, AText)) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

std::string TStringList::Names(int AIndex) const {
  const std::string& line = Strings(AIndex);
  // With '=' and the line "a=b=c", Names gives "a" and ValueFromIndex gives "b=c". The line "=x"
  // has an empty name.
  const auto pos = line.find(FNameValueSeparator);
  return pos == std::string::npos ? std::string() : line.substr(0, pos);
}

std::string TStringList::ValueFromIndex(int AIndex) const {
  const std::string& line = Strings(AIndex);
  const auto pos = line.find(FNameValueSeparator);
  return pos == std::string::npos ? std::string() : line.substr(pos + 1);
}

int TStringList::IndexOfName(std::string_view AName) const {
  for (std::size_t i = 0; i < FItems.size(); ++i) {
    const std::string& line = FItems[i].Text;
    const auto pos = line.find(FNameValueSeparator);
    // Lines without a separator never match, not even an empty AName.
    if (pos != std::string::npos && SameText(std::string_view(line).substr(0, pos), AName)) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

std::string TStringList::Values(std::string_view AName) const {
  const int index = IndexOfName(AName);
  // A missing name and an empty value both answer an empty string.
  return index < 0 ? std::string() : ValueFromIndex(index);
}

void TStringList::SetValues(std::string_view AName, std::string_view AValue) {
  const int index = IndexOfName(AName);
  // An empty value deletes only the first line of that name; later duplicates remain.
  if (AValue.empty()) {
    if (index >= 0) {
      Delete(index);
    }
    return;
  }
  // The rebuilt line takes AName's case, replacing the case the old line had.
  std::string line(AName);
  line += FNameValueSeparator;
  line += AValue;
  if (index >= 0) {
    SetStrings(index, std::move(line));
  } else {
    Add(std::move(line));
  }
}

std::string TStringList::Text() const {
  std::size_t size = 0;
  for (const Item& item : FItems) {
    // The 2 counts the CR LF, so the result is allocated once.
    size += item.Text.size() + 2;
  }
  std::string result;
  result.reserve(size);
  for (const Item& item : FItems) {
    result += item.Text;
    result += "\r\n";
  }
  return result;
}

void TStringList::SetText(std::string_view AText) {
  // Clearing drops every object pointer and number as well.
  FItems.clear();
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < AText.size()) {
    const char c = AText[i];
    if (c == '\r' || c == '\n') {
      // "a\r\nb\n\nc" gives "a", "b", "" and "c". A final break adds no empty line, so "a\n" is
      // one line.
      Add(std::string(AText.substr(start, i - start)));
      // A CR followed by an LF is one break, not two.
      if (c == '\r' && i + 1 < AText.size() && AText[i + 1] == '\n') {
        ++i;
      }
      start = i + 1;
    }
    ++i;
  }
  // Text after the last break becomes a last line of its own.
  if (start < AText.size()) {
    Add(std::string(AText.substr(start)));
  }
}

} // namespace quillet
