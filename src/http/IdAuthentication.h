#pragma once

#include "http/IdHeaderList.h"
#include "protocol/IdException.h"

#include <memory>
#include <string>
#include <string_view>

namespace quillet {

QUILLET_EXCEPTION(EIdAlreadyRegisteredAuthenticationMethod, EIdException);

enum TAuthNextAnswer { anAskCredentials, anSendRequest, anGiveUp };

// An authentication scheme for outgoing requests: credentials and the parameters of a
// server's challenge.
class TIdAuthentication {
public:
  TIdAuthentication();
  virtual ~TIdAuthentication() = default;
  TIdAuthentication(const TIdAuthentication&) = delete;
  TIdAuthentication& operator=(const TIdAuthentication&) = delete;

  // Reads the challenge and tells the caller what to do next.
  virtual TAuthNextAnswer NextStep() = 0;
  virtual int StepCount() const { return 0; }
  // Store the credentials under "Password" and "Username".
  virtual void PutPassword(std::string_view APassword);
  virtual void PutUserName(std::string_view AUserName);
  virtual void ResetSteps() {}
  // The value of the "Authorization" header.
  virtual std::string CredentialsText() const = 0;
  virtual bool KeepsConnection() const = 0;

  // The stored credentials, whatever the case of their names, exactly as put.
  std::string UserNameValue() const;
  std::string PasswordValue() const;
  // The first challenge line that begins with the scheme (case-sensitive); empty when
  // there is none or no challenges were handed in.
  std::string FindChallenge(std::string_view AScheme) const;

  int StepIndex() const { return FStepIndex; }
  TIdHeaderList& CredentialParams() { return FCredentialParams; }
  const TIdHeaderList& CredentialParams() const { return FCredentialParams; }
  // The challenge header values of the server's answer; owned once handed in.
  TIdHeaderList* ChallengeParams() const { return FChallengeParams.get(); }
  void SetChallengeParams(std::unique_ptr<TIdHeaderList> AChallengeParams) {
    FChallengeParams = std::move(AChallengeParams);
  }

protected:
  void SetStepIndex(int AStepIndex) { FStepIndex = AStepIndex; }

private:
  std::string StoredValue(std::string_view AName) const;

  int FStepIndex = 0;
  TIdHeaderList FCredentialParams;
  std::unique_ptr<TIdHeaderList> FChallengeParams;
};

// "Basic": user name and password in Base64.
class TIdBasicAuthentication : public TIdAuthentication {
public:
  TIdBasicAuthentication() = default;

  // Stores the parameters of the "Basic" challenge in CredentialParams and takes the realm.
  TAuthNextAnswer NextStep() override;
  int StepCount() const override { return 1; }
  void ResetSteps() override;
  // "Basic " followed by the Base64 form of user name, ":" and password.
  std::string CredentialsText() const override;
  bool KeepsConnection() const override { return false; }

  const std::string& RealmText() const { return FRealmText; }

private:
  std::string FRealmText;
};

// A scheme class as the registry keeps it: its name and how to make an object of it.
struct TIdAuthenticationClass {
  std::string ClassName;
  std::unique_ptr<TIdAuthentication> (*Create)() = nullptr;
};

// The class of TIdBasicAuthentication.
TIdAuthenticationClass BasicAuthenticationClass();

// Registers a scheme class under a name; "Basic" is registered at start-up. Raises
// EIdAlreadyRegisteredAuthenticationMethod for a name already registered (case ignored).
void RegisterAuthScheme(std::string_view AName, const TIdAuthenticationClass& AClass);

} // namespace quillet
