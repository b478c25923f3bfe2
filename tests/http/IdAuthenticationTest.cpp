/*
 * Tests Basic authentication: registering scheme names, finding credentials regardless of case,
 * splitting a challenge line into parameters, the answer each step gives, and that random
 * challenge lines leave the user name intact. RegistrationError turns a registration attempt into
 * its error text, and Challenges builds a header list from literal lines. SteppedBasic exposes the
 * protected step setter so StepAnswers can place the scheme at any step. Each test builds its own
 * authentication objects, so tests share only the scheme registry.
 */
#include "http/IdAuthentication.h"
#include "protocol/IdCoderMIME.h"

#include <gtest/gtest.h>

#include <random>

namespace quillet {
namespace {

// Returns the clash message when the name is taken, else "registered"; any other exception type
// propagates out of the test.
std::string RegistrationError(std::string_view AName, const TIdAuthenticationClass& AClass) {
  try {
    RegisterAuthScheme(AName, AClass);
  } catch (const EIdAlreadyRegisteredAuthenticationMethod& e) {
    return e.Message();
  }
  return "registered";
}

// A Basic scheme whose step the test can move, as a multi-step scheme would.
class SteppedBasic : public TIdBasicAuthentication {
public:
  using TIdAuthentication::SetStepIndex;
};

std::unique_ptr<TIdHeaderList> Challenges(std::initializer_list<const char*> ALines) {
  auto list = std::make_unique<TIdHeaderList>();
  for (const char* line : ALines) {
    list->Add(line);
  }
  return list;
}

TEST(IdAuthentication, BasicIsRegisteredOnce) {
  const std::string basicTaken =
      "This authentication method is already registered with class name TIdBasicAuthentication.";
  EXPECT_EQ(RegistrationError("Basic", BasicAuthenticationClass()), basicTaken);
  // The name differs only in case and the class has no factory, yet the clash is still reported
  // with Basic's class name, so names match regardless of case.
  EXPECT_EQ(RegistrationError("bASIC", {"TOther", nullptr}), basicTaken);

  // A second class that reuses Basic's factory, so its Create still yields a Basic object, as the
  // last check shows.
  const TIdAuthenticationClass other{"TIdOtherAuthentication", BasicAuthenticationClass().Create};
  EXPECT_EQ(RegistrationError("Quillet-Other", other), "registered");
  // Once registered, the new name blocks itself in another case and reports its own class name,
  // not Basic's.
  EXPECT_EQ(RegistrationError("QUILLET-OTHER", BasicAuthenticationClass()),
            "This authentication method is already registered with class name "
            "TIdOtherAuthentication.");
  EXPECT_NE(dynamic_cast<TIdBasicAuthentication*>(other.Create().get()), nullptr);
}

TEST(IdAuthentication, BasicCredentialsText) {
  // Leading and trailing blanks, commas and 90 repeated characters make a long password; its
  // expected text is built by the MIME encoder from "user:password" instead of being written out.
  const std::string longPassword = " spaced, with commas, " + std::string(90, 'p') + ", end ";
  const struct {
    std::string user;
    std::string password;
    std::string expected;
  } cases[] = {
      {"Aladdin", "open sesame", "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ=="},
      {"", "", "Basic Og=="},
      {"user", "", "Basic dXNlcjo="},
      {"a:b", longPassword,
       "Basic " + TIdEncoder::EncodeTextOnce<TIdEncoderMIME>("a:b:" + longPassword)},
  };
  // A fresh object per case; a colon inside the user name is encoded as it stands, next to the
  // separating colon.
  for (const auto& c : cases) {
    TIdBasicAuthentication auth;
    auth.PutUserName(c.user);
    auth.PutPassword(c.password);
    EXPECT_EQ(auth.CredentialsText(), c.expected) << c.user;
    EXPECT_EQ(auth.PasswordValue(), c.password) << c.user;
  }
}

TEST(IdAuthentication, CredentialsAreFoundWhateverTheCase) {
  TIdBasicAuthentication auth;
  auth.PutUserName("bob");
  // PutUserName stores a single "Username: value" line, and a second call replaces it instead of
  // adding one.
  ASSERT_EQ(auth.CredentialParams().Count(), 1);
  EXPECT_EQ(auth.CredentialParams().Strings(0), "Username: bob");
  EXPECT_EQ(auth.UserNameValue(), "bob");
  auth.PutUserName("alice");
  EXPECT_EQ(auth.CredentialParams().Count(), 1);
  EXPECT_EQ(auth.UserNameValue(), "alice");

  TIdBasicAuthentication added;
  // Lines added by hand, in upper case or without a space after the colon, are still found by the
  // value getters.
  added.CredentialParams().Add("USERNAME:carol");
  added.CredentialParams().Add("password: secret");
  EXPECT_EQ(added.UserNameValue(), "carol");
  EXPECT_EQ(added.PasswordValue(), "secret");
}

TEST(IdAuthentication, BasicNextStepReadsChallenge) {
  TIdBasicAuthentication auth;
  EXPECT_EQ(auth.StepCount(), 1);
  EXPECT_FALSE(auth.KeepsConnection());
  // Without challenges nothing is read.
  EXPECT_EQ(auth.FindChallenge("Basic"), "");
  EXPECT_EQ(auth.NextStep(), anAskCredentials);
  EXPECT_EQ(auth.CredentialParams().Count(), 0);

  // FindChallenge passes over the lowercase "basic" line and returns the whole capitalised one.
  auth.SetChallengeParams(
      Challenges({"Digest realm=\"d\"", "basic realm=\"lower\"",
                  "Basic realm=\"Quillet Test, inner\", charset=\"UTF-8\", flag"}));
  EXPECT_EQ(auth.FindChallenge("Basic"),
            "Basic realm=\"Quillet Test, inner\", charset=\"UTF-8\", flag");
  // Without a user name the step still asks for credentials, but the challenge's parameters have
  // been copied into CredentialParams.
  EXPECT_EQ(auth.NextStep(), anAskCredentials);
  const TIdHeaderList& params = auth.CredentialParams();
  // Splitting is on commas with no regard to quotes, so the quoted realm breaks into two items;
  // "=" becomes ": " and a bare word stays as it is.
  ASSERT_EQ(params.Count(), 4);
  EXPECT_EQ(params.Strings(0), "realm: \"Quillet Test");
  EXPECT_EQ(params.Strings(1), "inner\"");
  EXPECT_EQ(params.Strings(2), "charset: \"UTF-8\"");
  EXPECT_EQ(params.Strings(3), "flag");

  TIdBasicAuthentication quoted;
  quoted.SetChallengeParams(Challenges({"Basic realm=\"Quillet Test\""}));
  quoted.PutUserName("bob");
  // With both a challenge and a user name the step sends the request, and RealmText has the
  // surrounding quotes removed.
  EXPECT_EQ(quoted.NextStep(), anSendRequest);
  EXPECT_EQ(quoted.RealmText(), "Quillet Test");

  const struct {
    const char* challenge;
    const char* realm;
  } realms[] = {{"Basic realm=abc", "abc"},
                {"Basic realm=\"\"", ""},
                {"Basic realm=\"", "\""},
                {"Basic", ""}};
  // An unquoted realm is kept, an empty quoted one gives "", a lone quote is kept as the realm,
  // and no realm at all gives "".
  for (const auto& c : realms) {
    TIdBasicAuthentication bare;
    bare.SetChallengeParams(Challenges({c.challenge}));
    bare.NextStep();
    EXPECT_EQ(bare.RealmText(), c.realm) << c.challenge;
  }
}

TEST(IdAuthentication, StepAnswers) {
  SteppedBasic auth;
  auth.PutUserName("bob");
  const std::pair<int, TAuthNextAnswer> steps[] = {
      {0, anSendRequest}, {1, anGiveUp}, {2, anSendRequest}, {-1, anSendRequest}};
  for (const auto& [step, answer] : steps) {
    auth.SetStepIndex(step);
    EXPECT_EQ(auth.NextStep(), answer) << step;
  }
  auth.ResetSteps();
  EXPECT_EQ(auth.StepIndex(), 0);
}

TEST(IdAuthentication, RandomChallengesNeverCrash) {
  // The fixed seed makes every run produce the same lines.
  std::mt19937 random(27);
  const char alphabet[] = "Basic realm=\", \t:";
  for (int round = 0; round < 1000; ++round) {
    // Half the lines start with "Basic "; about one character in six is an arbitrary byte, the
    // rest are the characters the parser splits on.
    std::string line = random() % 2 ? "Basic " : "";
    for (int i = static_cast<int>(random() % 40); i > 0; --i) {
      line += random() % 6 == 0 ? static_cast<char>(random())
                                : alphabet[random() % (sizeof(alphabet) - 1)];
    }
    TIdBasicAuthentication auth;
    auth.SetChallengeParams(std::make_unique<TIdHeaderList>());
    auth.ChallengeParams()->Add(line);
    auth.PutUserName(line);
    auth.NextStep();
    // The user name must survive NextStep unchanged whatever it contains; CredentialsText is
    // called only to show it completes without throwing.
    EXPECT_EQ(auth.UserNameValue(), line);
    auth.CredentialsText();
  }
}

} // namespace
} // namespace quillet
