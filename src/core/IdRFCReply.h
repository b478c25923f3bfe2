#pragma once

#include "platform/Collection.h"
#include "platform/StringList.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace quillet {

class TComponent;

// A numeric reply with text lines in the line-protocol form: every line starts with the
// code, followed by "-" on all lines but the last and by a blank on the last.
class TIdRFCReply : public TCollectionItem {
public:
  // ACollection may be none: a reply that stands alone.
  explicit TIdRFCReply(TCollection* ACollection);

  std::int32_t NumericCode() const { return FNumericCode; }
  // Stores the code; a code above 0 also sets TextCode to its decimal text.
  void SetNumericCode(std::int32_t AValue);
  const TStringList& Text() const { return FText; }
  TStringList& Text() { return FText; }
  void SetText(const TStringList& AValue) { FText.Assign(AValue); }
  const std::string& TextCode() const { return FTextCode; }
  // Stores the text; a non-empty one also sets NumericCode to its integer value, or to 0
  // when it is not a number.
  void SetTextCode(std::string AValue);

  // Empties the reply and copies the fields of another reply (no setter side effects).
  void Assign(const TCollectionItem& ASource) override;
  void ClearReply();
  bool HasContent() const { return FNumericCode > 0 || FText.Count() > 0; }
  // The wire form; TextCode is not used.
  std::string RenderReply() const;
  // Stores the code as it is (TextCode untouched) and the lines of a text.
  void SetCodeAndText(std::int32_t ACode, std::string_view AText);
  // Fills the reply from received reply lines.
  void ParseReplyLines(const TStringList& ALines);

private:
  std::int32_t FNumericCode = 0;
  TStringList FText;
  std::string FTextCode;
};

// The table of default reply texts by code.
class TIdRFCReplies : public TCollection {
public:
  // AOwner is not owned.
  explicit TIdRFCReplies(TComponent* AOwner) : FOwner(AOwner) {}

  TComponent* Owner() const { return FOwner; }
  TIdRFCReply* Add() { return static_cast<TIdRFCReply*>(TCollection::Add()); }
  TIdRFCReply* Items(int AIndex) const {
    return static_cast<TIdRFCReply*>(TCollection::Items(AIndex));
  }
  // The first reply with that code, or none.
  virtual TIdRFCReply* FindByCode(std::int32_t ACode) const;
  // Gives a reply without lines the lines of the table's reply of the same code.
  void FillTextFromTable(TIdRFCReply* AReply) const;

protected:
  TCollectionItem* CreateItem() override { return new TIdRFCReply(this); }

private:
  TComponent* FOwner; // not owned
};

} // namespace quillet
