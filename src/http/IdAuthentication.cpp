#include "http/IdAuthentication.h"

#include "platform/SysUtils.h"
#include "protocol/IdCoderMIME.h"
#include "protocol/IdGlobal.h"

#include <algorithm>
#include <vector>

namespace quillet {

namespace {

// A registry entry: the class registered under a scheme name.
struct TAuthListObject {
  TIdAuthenticationClass AuthClass;
};

// Made by the first registration, freed at process exit.
std::vector<std::pair<std::string, TAuthListObject>>& AuthSchemeRegistry() {
  static std::vector<std::pair<std::string, TAuthListObject>> registry;
  return registry;
}

// "Basic" is known from start-up on.
[[maybe_unused]] const bool BasicRegistered = [] {
  RegisterAuthScheme("Basic", BasicAuthenticationClass());
  return true;
}();

} // namespace

// TIdAuthentication

TIdAuthentication::TIdAuthentication() {
  // Credentials are stored as given, never wrapped into continuation lines.
  FCredentialParams.SetWrapLines(false);
}

void TIdAuthentication::PutPassword(std::string_view APassword) {
  FCredentialParams.SetHeader("Password", APassword);
}

void TIdAuthentication::PutUserName(std::string_view AUserName) {
  FCredentialParams.SetHeader("Username", AUserName);
}

std::string TIdAuthentication::StoredValue(std::string_view AName) const {
  // The line's text after the name and separator, untrimmed: blanks around a password
  // belong to it.
  const int index = FCredentialParams.IndexOfHeader(AName);
  if (index < 0) {
    return std::string();
  }
  const std::string& line = FCredentialParams.Strings(index);
  const std::string& separator = FCredentialParams.Separator();
  std::size_t start = FCredentialParams.NameAt(index).size();
  // Lines put by this class carry the whole separator; others at least its ":".
  start += line.compare(start, separator.size(), separator) == 0 ? separator.size() : 1;
  return start < line.size() ? line.substr(start) : std::string();
}

std::string TIdAuthentication::UserNameValue() const {
  return StoredValue("username");
}

std::string TIdAuthentication::PasswordValue() const {
  return StoredValue("password");
}

std::string TIdAuthentication::FindChallenge(std::string_view AScheme) const {
  if (FChallengeParams == nullptr) {
    return std::string();
  }
  for (int i = 0; i < FChallengeParams->Count(); ++i) {
    const std::string& line = FChallengeParams->Strings(i);
    if (line.starts_with(AScheme)) {
      return line;
    }
  }
  return std::string();
}

// TIdBasicAuthentication

TAuthNextAnswer TIdBasicAuthentication::NextStep() {
  std::string rest = FindChallenge("Basic");
  CutToken(rest, " ");
  while (!rest.empty()) {
    std::string piece = CutToken(rest, ", ");
    const std::size_t equals = piece.find('=');
    if (equals != std::string::npos) {
      piece.replace(equals, 1, ": ");
    }
    CredentialParams().Add(std::move(piece));
  }
  // The realm is a quoted string or, from lenient servers, a bare token.
  std::string realm = CredentialParams().HeaderValue("realm");
  if (realm.size() >= 2 && realm.front() == '"' && realm.back() == '"') {
    realm = realm.substr(1, realm.size() - 2);
  }
  FRealmText = std::move(realm);

  switch (StepIndex()) {
  case 0:
    return UserNameValue().empty() ? anAskCredentials : anSendRequest;
  case 1:
    return anGiveUp;
  default:
    return anSendRequest;
  }
}

void TIdBasicAuthentication::ResetSteps() {
  TIdAuthentication::ResetSteps();
  SetStepIndex(0);
}

std::string TIdBasicAuthentication::CredentialsText() const {
  return "Basic " +
         TIdEncoder::EncodeTextOnce<TIdEncoderMIME>(UserNameValue() + ":" + PasswordValue());
}

TIdAuthenticationClass BasicAuthenticationClass() {
  return {"TIdBasicAuthentication", []() -> std::unique_ptr<TIdAuthentication> {
            return std::make_unique<TIdBasicAuthentication>();
          }};
}

void RegisterAuthScheme(std::string_view AName, const TIdAuthenticationClass& AClass) {
  auto& registry = AuthSchemeRegistry();
  const auto found = std::find_if(registry.begin(), registry.end(), [AName](const auto& AEntry) {
    return SameText(AEntry.first, AName);
  });
  if (found != registry.end()) {
    throw EIdAlreadyRegisteredAuthenticationMethod(
        Format("This authentication method is already registered with class name %s.",
               found->second.AuthClass.ClassName));
  }
  registry.emplace_back(std::string(AName), TAuthListObject{AClass});
}

} // namespace quillet
