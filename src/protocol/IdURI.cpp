#include "protocol/IdURI.h"

#include "protocol/IdGlobal.h"

namespace quillet {

namespace {

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

} // namespace

TIdURI::TIdURI(std::string_view AUri) {
  if (!AUri.empty()) {
    ParseUri(AUri);
  }
}

void TIdURI::SplitPath(const std::string& AText, std::string& VPathText) {
  int params = FindSubstring("?", AText);
  if (params == 0) {
    // A "=" without "?" also starts the parameters.
    params = FindSubstring("=", AText);
  }
  const int slash = LastTextPos("/", AText, params > 0 ? params : -1);
  VPathText = AText.substr(0, static_cast<std::size_t>(slash));
  if (params == 0) {
    FDocumentPart = AText;
  } else {
    FDocumentPart = AText.substr(0, static_cast<std::size_t>(params - 1));
    FParamsPart = AText.substr(static_cast<std::size_t>(params - 1));
  }
  FDocumentPart.erase(0, static_cast<std::size_t>(slash));
}

void TIdURI::ParseUri(std::string_view AUri) {
  FWholeUri = AUri;
  NormalizeSlashes(FWholeUri);
  std::string uri = FWholeUri;
  FDocumentPart.clear();
  FProtocolPart.clear();
  FPortPart.clear();
  FPathPart.clear();
  FHostPart.clear();
  FBookmarkPart.clear();
  FUserPart.clear();
  FPasswordPart.clear();
  FParamsPart.clear();

  const int scheme = FindSubstring("://", uri);
  if (scheme > 0) {
    FProtocolPart = uri.substr(0, static_cast<std::size_t>(scheme - 1));
    uri.erase(0, static_cast<std::size_t>(scheme + 2));
    std::string authority = CutToken(uri, "/");
    const int at = FindSubstring("@", authority);
    if (at > 0) {
      FPasswordPart = authority.substr(0, static_cast<std::size_t>(at - 1));
      authority.erase(0, static_cast<std::size_t>(at));
    }
    FUserPart = CutToken(FPasswordPart, ":");
    if (FUserPart.empty()) {
      FPasswordPart.clear();
    }
    FHostPart = CutToken(authority, ":");
    FPortPart = authority;

    std::string pathText;
    SplitPath(uri, pathText);
    // The leading "/" went with the authority.
    FPathPart = "/" + pathText;
    FBookmarkPart = FDocumentPart;
    FDocumentPart = CutToken(FBookmarkPart, "#");
  } else {
    SplitPath(uri, FPathPart);
  }

  if (FBookmarkPart.empty()) {
    FBookmarkPart = FParamsPart;
    FParamsPart = CutToken(FBookmarkPart, "#");
  }
}

std::string TIdURI::PercentDecode(std::string_view AText) {
  std::string result;
  result.reserve(AText.size());
  std::size_t i = 0;
  while (i < AText.size()) {
    if (AText[i] != '%') {
      result += AText[i] == '+' ? ' ' : AText[i];
      ++i;
      continue;
    }
    // One or two digits (fewer at the end of the text); the walk always moves on by
    // three, whether or not they were digits. A "+" there is no digit, as the blank it
    // stands for is none.
    const std::string_view digits = AText.substr(i + 1, 2);
    int value = digits.empty() ? -1 : 0;
    for (char d : digits) {
      const int digit = HexDigitValue(d);
      if (digit < 0) {
        value = -1;
        break;
      }
      value = value * 16 + digit;
    }
    if (value >= 1) {
      result += static_cast<char>(value);
    }
    i += 3;
  }
  return result;
}

void TIdURI::NormalizeSlashes(std::string& VText) {
  // The code page has no lead bytes, so every backslash is a path separator.
  for (char& c : VText) {
    if (c == '\\') {
      c = '/';
    }
  }
}

} // namespace quillet
