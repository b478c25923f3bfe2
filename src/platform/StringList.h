#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quillet {

// Ordered byte strings, duplicates allowed, each with an attached object pointer (not
// owned) and an attached number. Name lookups ("name=value") ignore ASCII case.
class TStringList {
public:
  TStringList() = default;
  virtual ~TStringList() = default;
  TStringList(const TStringList&) = default;
  TStringList& operator=(const TStringList&) = default;

  int Count() const { return static_cast<int>(FItems.size()); }
  bool Empty() const { return FItems.empty(); }

  // Index access; an index out of range raises EListError.
  const std::string& Strings(int AIndex) const { return At(AIndex).Text; }
  void SetStrings(int AIndex, std::string AText);
  void* Objects(int AIndex) const;
  void SetObjects(int AIndex, void* AObject);
  std::int64_t Numbers(int AIndex) const;
  void SetNumbers(int AIndex, std::int64_t ANumber);

  int Add(std::string AText);
  int AddObject(std::string AText, void* AObject);
  int AddNumber(std::string AText, std::int64_t ANumber);
  void Insert(int AIndex, std::string AText);
  void Delete(int AIndex);
  void Clear();
  void Assign(const TStringList& ASource) { *this = ASource; }
  void AddStrings(const TStringList& ASource);

  // First index of an equal text (ASCII case ignored), -1 when none.
  int IndexOf(std::string_view AText) const;

  char NameValueSeparator() const { return FNameValueSeparator; }
  void SetNameValueSeparator(char ASeparator) { FNameValueSeparator = ASeparator; }
  // The text before the first separator; empty when the line has none.
  std::string Names(int AIndex) const;
  // The text after the first separator; empty when the line has none.
  std::string ValueFromIndex(int AIndex) const;
  // First line whose name equals AName (ASCII case ignored), -1 when none.
  int IndexOfName(std::string_view AName) const;
  std::string Values(std::string_view AName) const;
  // Replaces the first line of that name, or appends one; an empty value removes it.
  void SetValues(std::string_view AName, std::string_view AValue);

  // Every line followed by CR LF.
  std::string Text() const;
  // Replaces the content with the lines of the text (CR LF, LF or CR end a line).
  void SetText(std::string_view AText);

private:
  struct Item {
    std::string Text;
    void* Object = nullptr;
    std::int64_t Number = 0;
  };
  // Inline: every index access passes here, and the range check is two comparisons.
  const Item& At(int AIndex) const {
    if (AIndex < 0 || AIndex >= Count()) {
      RaiseIndexError(AIndex);
    }
    return FItems[static_cast<std::size_t>(AIndex)];
  }
  Item& At(int AIndex) {
    return const_cast<Item&>(static_cast<const TStringList*>(this)->At(AIndex));
  }
  [[noreturn]] static void RaiseIndexError(int AIndex);
  void MakeRoom();

  std::vector<Item> FItems;
  char FNameValueSeparator = '=';
};

} // namespace quillet
