/*
 * Tests the headless runner's helpers and its start, wait and stop sequence. ListeningText,
 * LocalIPv4Addresses and AccessLogLine are called directly, and TAccessLog is written from several
 * threads at once. RunHeadlessTest runs RunHeadless over a TFakeServer that records each call in
 * FCalls and can be set to fail on start or stop. Its wait callback only records "wait", so the
 * call order and the exact log and error output can be compared.
 */
#include "app/Headless.h"
#include "FakeServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <sstream>
#include <thread>

namespace quillet {
namespace {

TEST(Headless, ListeningText) {
  // One header line, then one indented URL per address in the order given. An empty list gives the
  // header alone.
  EXPECT_EQ(ListeningText(8081, {"192.168.1.5", "127.0.0.1"}), "Quillet is listening on port 8081\n"
                                                               "  http://192.168.1.5:8081/\n"
                                                               "  http://127.0.0.1:8081/\n");
  EXPECT_EQ(ListeningText(81, {}), "Quillet is listening on port 81\n");
}

TEST(Headless, LocalAddressesAreDottedWithLoopbackLast) {
  const std::vector<std::string> addresses = LocalIPv4Addresses();
  const auto loopback = std::find(addresses.begin(), addresses.end(), "127.0.0.1");
  if (loopback == addresses.end()) {
    GTEST_SKIP() << "no IPv4 loopback interface here";
  }
  EXPECT_TRUE(std::all_of(loopback, addresses.end(),
                          [](const std::string& A) { return A.rfind("127.", 0) == 0; }));
}

TEST(Headless, AccessLogLineEscapesWhatAClientCouldSteerATerminalWith) {
  // tm counts years from 1900 and months from 0.
  std::tm time{};
  time.tm_year = 124;
  time.tm_mon = 4;
  time.tm_mday = 1;
  time.tm_hour = 9;
  time.tm_min = 5;
  time.tm_sec = 7;
  // Printable ASCII stays as it is, even <, & and ~. Control bytes, DEL, bytes above 0x7F, the
  // double quote and the backslash each become \xHH in upper-case hex. A request therefore cannot
  // close the quoted field early or send raw control bytes.
  const std::pair<const char*, const char*> cases[] = {
      {"GET / HTTP/1.1", "\"GET / HTTP/1.1\""},
      {"GET /?q=<b>&x=~ HTTP/1.0", "\"GET /?q=<b>&x=~ HTTP/1.0\""},
      {"GET /\x1b[2J\"\\ HTTP/1.1", "\"GET /\\x1B[2J\\x22\\x5C HTTP/1.1\""},
      {"GET /\t\x7f\x9b\xff", "\"GET /\\x09\\x7F\\x9B\\xFF\""},
      {"", "\"\""},
  };
  for (const auto& [request, logged] : cases) {
    EXPECT_EQ(AccessLogLine(time, "10.0.0.2", request),
              std::string("2024-05-01 09:05:07 10.0.0.2 ") + logged);
  }
}

// The stamp is written without strftime for ordinary times; it must read as strftime's.
TEST(Headless, AccessLogStampReadsAsStrftimeWritesIt) {
  struct Case {
    int year, mon, mday, hour, min, sec;
  };
  // tm_year -900 and 8099 give years 1000 and 9999, the four-digit edges, while -901 and 8100 fall
  // just outside them. Day 0, month 12, hour 24 and negative fields are out of range. Whatever
  // AccessLogLine does with each case, it must match strftime byte for byte.
  const Case cases[] = {
      {124, 11, 31, 23, 59, 60}, {-900, 0, 1, 0, 0, 0},  {8099, 5, 9, 1, 2, 3},
      {-901, 0, 1, 0, 0, 0},     {8100, 0, 1, 0, 0, 0},  {124, 0, 0, 0, 0, 0},
      {124, 12, 1, 24, 60, 61},  {124, -1, 1, -1, 0, 0},
  };
  for (const Case& c : cases) {
    std::tm time{};
    time.tm_year = c.year;
    time.tm_mon = c.mon;
    time.tm_mday = c.mday;
    time.tm_hour = c.hour;
    time.tm_min = c.min;
    time.tm_sec = c.sec;
    char stamp[32] = {};
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &time);
    EXPECT_EQ(AccessLogLine(time, "c", "r"), std::string(stamp) + " c \"r\"") << stamp;
  }
}

// 4 threads times 200 writes must give exactly 800 lines, each equal to the single-threaded line.
// Any interleaving would break a line or change the count.
TEST(Headless, AccessLogKeepsLinesWholeAcrossThreads) {
  std::ostringstream out;
  TAccessLog log(out);
  const std::tm time{};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        log.Write(time, "127.0.0.1", "GET /" + std::string(100, 'x') + " HTTP/1.1");
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  const std::string expected =
      AccessLogLine(time, "127.0.0.1", "GET /" + std::string(100, 'x') + " HTTP/1.1");
  std::istringstream lines(out.str());
  int count = 0;
  for (std::string line; std::getline(lines, line); ++count) {
    ASSERT_EQ(line, expected);
  }
  EXPECT_EQ(count, 800);
}

class RunHeadlessTest : public ::testing::Test {
protected:
  int Run(const TCommandLine& ACommandLine) {
    // The callback stands in for blocking until stopped, and it only records "wait", so FCalls
    // shows where the wait falls between start and stop.
    return RunHeadless(ACommandLine, Form, Log, Err, [this] { Server.FCalls.push_back("wait"); });
  }

  TFakeServer Server;
  TForm1Logic Form{Server};
  std::ostringstream Out;
  TAccessLog Log{Out};
  std::ostringstream Err;
};

// The port text "0" goes to the server as default port 0. The listening line names the fake's
// bound port, 40123, and the \n in the message reaches the memo as \r\n.
TEST_F(RunHeadlessTest, ServesTheGivenPortAndMessageUntilStopped) {
  Server.FBoundPort = 40123;
  TCommandLine commandLine;
  commandLine.Port = "0";
  commandLine.Message = "one\ntwo";
  EXPECT_EQ(Run(commandLine), 0);
  EXPECT_EQ(Server.FCalls, (std::vector<std::string>{"ClearBindings", "SetDefaultPort 0",
                                                     "SetActive true", "wait", "SetActive false"}));
  EXPECT_EQ(Form.MemoText(), "one\r\ntwo");
  EXPECT_EQ(Out.str().rfind("Quillet is listening on port 40123\n", 0), 0u);
  EXPECT_EQ(Err.str(), "");
}

TEST_F(RunHeadlessTest, DefaultsAreTheWindows) {
  EXPECT_EQ(Run(TCommandLine()), 0);
  // Index 1 is the call just after ClearBindings.
  EXPECT_EQ(Server.FCalls.at(1), "SetDefaultPort 81");
  EXPECT_EQ(Form.MemoText(), "Test\r\n");
}

// Each case gets its own fake and its own streams. A failed start returns 1, never waits and
// writes nothing to the log. The error box text goes to err, and the privileged-port hint is added
// only for code 10013 with port 80, whether written as "80" or "$10050". Port 1024, port 0, code
// 10048 and a failure without a code get no hint.
TEST_F(RunHeadlessTest, FailedStartPrintsTheErrorBoxTextAndHintsOnlyForRefusedLowPorts) {
  struct Case {
    const char* port;
    const char* message;
    int code;
    bool hint;
  };
  const char* refused = "Socket Error # 10013\nPermission denied";
  const Case cases[] = {
      {"80", refused, 10013, true},
      {"$10050", refused, 10013, true}, // low 16 bits: 80
      {"1024", refused, 10013, false},
      {"0", refused, 10013, false},
      {"80", "Socket Error # 10048\nAddress already in use.", 10048, false},
      {"80", "Could not bind socket. Address and port are already in use.", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port);
    TFakeServer server;
    server.FStartFailure = c.message;
    server.FFailureCode = c.code;
    TForm1Logic form(server);
    std::ostringstream out;
    TAccessLog log(out);
    std::ostringstream err;
    TCommandLine commandLine;
    commandLine.Port = c.port;
    bool waited = false;
    const int status = RunHeadless(commandLine, form, log, err, [&] { waited = true; });
    EXPECT_EQ(status, 1);
    EXPECT_FALSE(waited);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(err.str(), ErrorBoxText(c.message) + "\n" +
                             (c.hint ? std::string(PrivilegedPortHint) + "\n" : ""));
  }

  // A port text that does not convert also returns 1, with the conversion message on err.
  TCommandLine badPort;
  badPort.Port = "81 ";
  EXPECT_EQ(Run(badPort), 1);
  EXPECT_EQ(Err.str(), "'81 ' is not a valid integer value.\n");
}

TEST_F(RunHeadlessTest, FailedStopIsReportedAsAFailure) {
  // A failed stop returns 1, and err holds the message as the error box words it, with a full stop
  // added.
  Server.FStopFailure = "Terminate Thread Timeout";
  EXPECT_EQ(Run(TCommandLine()), 1);
  EXPECT_EQ(Err.str(), "Terminate Thread Timeout.\n");
}

} // namespace
} // namespace quillet
