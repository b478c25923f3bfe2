#pragma once

#include <string>
#include <string_view>

namespace quillet {

// A URI text split into its parts. Only the decoding direction exists.
class TIdURI {
public:
  explicit TIdURI(std::string_view AUri = {});
  virtual ~TIdURI() = default;

  // Sets every part from the text; any text splits into some set of parts.
  void ParseUri(std::string_view AUri);

  // "+" becomes a blank, then "%" with one or two hexadecimal digits becomes that byte
  // (1 to 255). Malformed escapes vanish; nothing is rejected.
  static std::string PercentDecode(std::string_view AText);
  // Every "\" becomes "/".
  static void NormalizeSlashes(std::string& VText);

  const std::string& DocumentPart() const { return FDocumentPart; }
  const std::string& ProtocolPart() const { return FProtocolPart; }
  const std::string& WholeUri() const { return FWholeUri; }
  const std::string& PortPart() const { return FPortPart; }
  const std::string& PathPart() const { return FPathPart; }
  const std::string& HostPart() const { return FHostPart; }
  const std::string& BookmarkPart() const { return FBookmarkPart; }
  const std::string& UserPart() const { return FUserPart; }
  const std::string& PasswordPart() const { return FPasswordPart; }
  const std::string& ParamsPart() const { return FParamsPart; }

private:
  // Path, document and parameters of a URI text without its scheme and authority.
  void SplitPath(const std::string& AText, std::string& VPathText);

  std::string FDocumentPart;
  std::string FProtocolPart;
  std::string FWholeUri;
  std::string FPortPart;
  std::string FPathPart;
  std::string FHostPart;
  std::string FBookmarkPart;
  std::string FUserPart;
  std::string FPasswordPart;
  std::string FParamsPart;
};

} // namespace quillet
