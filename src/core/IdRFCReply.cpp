/*
 * Holds one numbered protocol reply and keeps its numeric and text codes in step through the
 * setters. It renders the reply in the multi-line wire form and parses received lines back into
 * it, while TIdRFCReplies looks up replies by code to supply default text.
 */
#include "core/IdRFCReply.h"

#include "platform/SysUtils.h"

namespace quillet {

TIdRFCReply::TIdRFCReply(TCollection* ACollection) : TCollectionItem(ACollection) {
  ClearReply();
}

void TIdRFCReply::SetNumericCode(std::int32_t AValue) {
  FNumericCode = AValue;
  if (AValue > 0) {
    FTextCode = IntToStr(AValue);
  }
}

void TIdRFCReply::SetTextCode(std::string AValue) {
  FTextCode = std::move(AValue);
  if (!FTextCode.empty()) {
    FNumericCode = StrToIntDef(FTextCode, 0);
  }
}

void TIdRFCReply::Assign(const TCollectionItem& ASource) {
  const auto* source = dynamic_cast<const TIdRFCReply*>(&ASource);
  if (source == nullptr) {
    TCollectionItem::Assign(ASource);
    return;
  }
  if (source == this) {
    return;
  }
  ClearReply();
  FNumericCode = source->FNumericCode;
  FText.Assign(source->FText);
  FTextCode = source->FTextCode;
}

void TIdRFCReply::ClearReply() {
  FNumericCode = 0;
  FText.Clear();
  FTextCode.clear();
}

std::string TIdRFCReply::RenderReply() const {
  std::string result;
  // Without a code, the lines are returned joined as they are, with no code prefix.
  if (FNumericCode <= 0) {
    return FText.Text();
  }
  const std::string code = IntToStr(FNumericCode);
  if (FText.Count() == 0) {
    return code + "\r\n";
  }
  for (int i = 0; i < FText.Count(); ++i) {
    result += code;
    // Every line but the last gets '-'; for example, code 250 with lines A and B renders
    // "250-A\r\n250 B\r\n".
    result += i + 1 < FText.Count() ? '-' : ' ';
    result += FText.Strings(i);
    result += "\r\n";
  }
  return result;
}

void TIdRFCReply::SetCodeAndText(std::int32_t ACode, std::string_view AText) {
  FNumericCode = ACode;
  FText.SetText(AText);
}

void TIdRFCReply::ParseReplyLines(const TStringList& ALines) {
  ClearReply();
  if (ALines.Count() == 0) {
    return;
  }
  // The first four characters, trimmed, hold the code; the continuation dash in "220-" is dropped,
  // leaving "220".
  std::string code = Trim(std::string_view(ALines.Strings(0)).substr(0, 4));
  if (code.size() == 4 && code[3] == '-') {
    code.resize(3);
  }
  SetTextCode(std::move(code));
  for (int i = 0; i < ALines.Count(); ++i) {
    const std::string& line = ALines.Strings(i);
    // Each line's text starts after the four-character prefix; a line of four or fewer characters
    // adds an empty line.
    FText.Add(line.size() > 4 ? line.substr(4) : std::string());
  }
}

TIdRFCReply* TIdRFCReplies::FindByCode(std::int32_t ACode) const {
  for (int i = 0; i < Count(); ++i) {
    TIdRFCReply* reply = Items(i);
    if (reply->NumericCode() == ACode) {
      return reply;
    }
  }
  return nullptr;
}

void TIdRFCReplies::FillTextFromTable(TIdRFCReply* AReply) const {
  if (AReply->Text().Count() > 0) {
    return;
  }
  // Only the first table entry with the code is used; an unknown code leaves the reply without
  // text.
  if (const TIdRFCReply* reply = FindByCode(AReply->NumericCode())) {
    AReply->SetText(reply->Text());
  }
}

} // namespace quillet
