/*
 * Drives TForm1Logic against a TFakeServer and checks, in order, the server calls each handler
 * makes. It also checks the shown and enabled state of the controls afterwards, the conversion of
 * the port text and the text an error box would show. Each TEST_F gets a fresh fixture whose form
 * starts with 81 in Edit1, while the port and link tests build their own server and form.
 */
#include "app/Form1Logic.h"
#include "FakeServer.h"

#include <gtest/gtest.h>

namespace quillet {
namespace {

using Calls = std::vector<std::string>;

class Form1LogicTest : public ::testing::Test {
protected:
  // Idle means the start button and port edit are usable and the stop button is hidden;
  // ExpectServing checks the reverse.
  void ExpectIdle() {
    EXPECT_TRUE(Form.Button1Visible());
    EXPECT_TRUE(Form.Edit1Enabled());
    EXPECT_FALSE(Form.Button2Visible());
  }
  void ExpectServing() {
    EXPECT_FALSE(Form.Button1Visible());
    EXPECT_FALSE(Form.Edit1Enabled());
    EXPECT_TRUE(Form.Button2Visible());
  }
  // Runs a handler as a front end does and returns what the error box would show.
  template <typename Handler>
  std::string Click(Handler AHandler) {
    try {
      (Form.*AHandler)();
    } catch (const Exception& E) {
      return ErrorBoxText(E.Message());
    }
    // An empty result means the handler returned without throwing.
    return std::string();
  }

  // Declared before Form so that it is built before the form that holds it and destroyed after it.
  TFakeServer Server;
  TForm1Logic Form{Server};
};

TEST_F(Form1LogicTest, StartsIdleWithPort81AndTestInTheMemo) {
  ExpectIdle();
  EXPECT_EQ(Form.Edit1Text(), "81");
  EXPECT_EQ(Form.MemoText(), "Test\r\n");
}

TEST_F(Form1LogicTest, StartRunsItsStepsInOrderAndServes) {
  EXPECT_EQ(Click(&TForm1Logic::Button1Click), "");
  EXPECT_EQ(Server.FCalls, (Calls{"ClearBindings", "SetDefaultPort 81", "SetActive true"}));
  EXPECT_TRUE(Server.Active());
  ExpectServing();
}

TEST_F(Form1LogicTest, PortTextConversion) {
  struct Case {
    const char* text;
    const char* error; // nullptr: converts to port
    int port;
  };
  // Hex forms count: $51 and 0x51 are 5*16+1 = 81; a leading space is accepted but a trailing one
  // is not, and 99999999999 is past the int range.
  const Case cases[] = {
      {"", "'' is not a valid integer value.", 0},
      {"81 ", "'81 ' is not a valid integer value.", 0},
      {"http", "'http' is not a valid integer value.", 0},
      {"99999999999", "'99999999999' is not a valid integer value.", 0},
      {" 81", nullptr, 81},
      {"$51", nullptr, 81},
      {"0x51", nullptr, 81},
      {"0", nullptr, 0},
      // No range check: the socket layer takes the low 16 bits.
      {"65617", nullptr, 65617},
      {"-1", nullptr, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TFakeServer server;
    TForm1Logic form(server);
    form.SetEdit1Text(c.text);
    if (c.error) {
      EXPECT_THROW(form.Button1Click(), EConvertError);
      try {
        form.Button1Click();
      } catch (const EConvertError& E) {
        EXPECT_EQ(ErrorBoxText(E.Message()), c.error);
      }
      // Bindings are emptied before the conversion fails; nothing else happens.
      EXPECT_EQ(server.FCalls.front(), "ClearBindings");
      // Two entries because Button1Click ran twice in this case, and each run recorded
      // ClearBindings and then threw.
      EXPECT_EQ(server.FCalls.size(), 2u);
      EXPECT_TRUE(form.Button1Visible());
      EXPECT_FALSE(form.Button2Visible());
    } else {
      form.Button1Click();
      // Entry 0 is ClearBindings, so entry 1 carries the converted port.
      EXPECT_EQ(server.FCalls.at(1), "SetDefaultPort " + std::to_string(c.port));
      EXPECT_TRUE(server.Active());
    }
  }
}

TEST_F(Form1LogicTest, FailedActivationStaysIdleAndALaterStartSucceeds) {
  // FFailureCode stays 0, so the fake throws a plain EIdException with this text.
  Server.FStartFailure = "Could not bind socket. Address and port are already in use.";
  EXPECT_EQ(Click(&TForm1Logic::Button1Click),
            "Could not bind socket. Address and port are already in use.");
  EXPECT_FALSE(Server.Active());
  ExpectIdle();

  Server.FStartFailure.reset();
  Server.FCalls.clear();
  EXPECT_EQ(Click(&TForm1Logic::Button1Click), "");
  EXPECT_EQ(Server.FCalls, (Calls{"ClearBindings", "SetDefaultPort 81", "SetActive true"}));
  ExpectServing();
}

TEST_F(Form1LogicTest, StopTimeOutStaysServingAndStopCanBeRepeated) {
  Form.Button1Click();
  Server.FStopFailure = "Terminate Thread Timeout";
  // The text ends in 't', which is above '.', so ErrorBoxText appends a full stop.
  EXPECT_EQ(Click(&TForm1Logic::Button2Click), "Terminate Thread Timeout.");
  EXPECT_TRUE(Server.Active());
  ExpectServing();

  Server.FStopFailure.reset();
  EXPECT_EQ(Click(&TForm1Logic::Button2Click), "");
  EXPECT_FALSE(Server.Active());
  ExpectIdle();
}

TEST_F(Form1LogicTest, StartStopStartOnAnotherPortDiscardsTheOldBinding) {
  Form.Button1Click();
  Form.Button2Click();
  EXPECT_EQ(Form.Edit1Text(), "81");
  Form.SetEdit1Text("8081");
  Server.FCalls.clear();
  Form.Button1Click();
  // The earlier 81 binding is cleared before the new port is set.
  EXPECT_EQ(Server.FCalls, (Calls{"ClearBindings", "SetDefaultPort 8081", "SetActive true"}));
  ExpectServing();
}

TEST(Form1Logic, LinkOpensItsCaptionAndTurnsPurpleForGoodEvenWhenOpeningFails) {
  TFakeServer server;
  std::vector<std::string> opened;
  // The opener records each target and returns false, as if opening failed.
  TForm1Logic form(server, std::chrono::system_clock::now, [&](const std::string& ATarget) {
    opened.push_back(ATarget);
    return false;
  });
  EXPECT_EQ(form.Label2FontColor(), 0x0000FFu);
  form.Label2Click();
  // The color changes on the first click and stays the same on later ones, though the opener
  // failed.
  EXPECT_EQ(form.Label2FontColor(), 0x880088u);
  form.Label2Click();
  EXPECT_EQ(form.Label2FontColor(), 0x880088u);
  EXPECT_EQ(opened, (Calls{Label2Caption, Label2Caption}));
}

TEST(ErrorBoxText, AddsAFullStopAfterCharactersAboveIt) {
  const std::pair<const char*, const char*> cases[] = {
      {"Cannot allocate socket.", "Cannot allocate socket."},
      {"Terminate Thread Timeout", "Terminate Thread Timeout."},
      {"code 10013", "code 10013."},
      {"in use/", "in use/."}, // '/' comes right after '.'
      {"really?", "really?."},
      {"stop!", "stop!"},
      {"(x)", "(x)"},
      {"dash-", "dash-"},
      {"caf\xE9", "caf\xE9."}, // codes above 127 count as above '.'
      {"", ""},
  };
  // '.' itself and '!', '(', ')' and '-' are at or below '.', so they get no stop; an empty
  // message stays empty.
  for (const auto& [message, shown] : cases) {
    EXPECT_EQ(ErrorBoxText(message), shown) << message;
  }
}

} // namespace
} // namespace quillet
