/*
 * Drives the window's form over the real HTTP server on loopback. It covers the server's defaults
 * as built, how the port field text is read before a start, bind clashes, stop and restart, and
 * the exact page that every request gets. FormWithServer builds the server first and the form over
 * it, and binds the form's page handler as OnCommandGet. Click runs a button handler and turns a
 * thrown std::exception into the error box's text. Serving and Idle read the server's state
 * together with the buttons and field, so each also checks that form and server agree.
 * TForeignListener holds a port from outside the server, either to force a clash or to find a free
 * port.
 */
#include "app/HTTPServerControl.h"
#include "app/Form1Logic.h"
#include "http/RawClient.h"
#include "platform/SysUtils.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace quillet {
namespace {

using std::chrono::steady_clock;
using std::chrono::system_clock;

// A socket listening on all local IPv4 addresses at a port the system chose.
class TForeignListener {
public:
  // Binding to port 0 on the zero address lets the system pick a free port, and getsockname writes
  // the chosen one back into the same address structure. A failure at any step throws
  // runtime_error.
  TForeignListener() {
    FSocket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    socklen_t length = sizeof address;
    if (FSocket < 0 || ::bind(FSocket, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(FSocket, 1) != 0 ||
        ::getsockname(FSocket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("cannot listen");
    }
    // sin_port is in network byte order, so ntohs turns it into the number that a client connects
    // to.
    FPort = ntohs(address.sin_port);
  }
  ~TForeignListener() { Close(); }
  TForeignListener(const TForeignListener&) = delete;
  TForeignListener& operator=(const TForeignListener&) = delete;

  int Port() const { return FPort; }
  // FSocket is reset to -1, so the destructor's later call closes nothing.
  void Close() {
    if (FSocket >= 0) {
      ::close(FSocket);
      FSocket = -1;
    }
  }

private:
  int FSocket = -1;
  int FPort = 0;
};

// A port that was free a moment ago.
int FreePort() {
  // The temporary closes at the end of the statement, so nothing holds the port when the caller
  // gets it.
  return TForeignListener().Port();
}

// Only a runtime_error from constructing the client counts as refused. On success the connection
// is dropped at once, and any other exception type propagates.
bool Refused(int APort) {
  try {
    RawClient client(APort);
  } catch (const std::runtime_error&) {
    return true;
  }
  return false;
}

std::string Fetch(int APort, const std::string& ARequest = "GET / HTTP/1.1\r\nHost: x\r\n\r\n") {
  RawClient client(APort);
  client.Send(ARequest);
  return client.ReadAll();
}

// Returns what follows the first blank line, which ends the headers. A response without one gives
// an empty string, so a comparison fails instead of throwing.
std::string BodyOf(const std::string& AResponse) {
  const std::size_t end = AResponse.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : AResponse.substr(end + 4);
}

// The window's form over the real server, its page handler bound as the window binds it.
class FormWithServer : public ::testing::Test {
protected:
  // The clock goes to the form. PageOverLoopback passes a fixed one so that the page's stamp and
  // its Expires header can be compared exactly.
  explicit FormWithServer(TClock AClock = system_clock::now) : Form(Server, std::move(AClock)) {
    Server.IdHTTPServer1().OnCommandGet =
        std::bind_front(&TForm1Logic::IdHTTPServer1CommandGet, &Form);
  }
  // The page handler uses the form, which goes first.
  ~FormWithServer() override {
    // Stopping here ends the connections before either member is destroyed. An exception becomes a
    // test failure so that it never escapes the destructor.
    try {
      Server.SetActive(false);
    } catch (const std::exception& E) {
      ADD_FAILURE() << E.what();
    }
  }

  // What the error box would show; empty when the handler succeeded.
  std::string Click(void (TForm1Logic::*AHandler)()) {
    try {
      (Form.*AHandler)();
    } catch (const std::exception& E) {
      return ErrorBoxText(E.what());
    }
    return std::string();
  }
  // Both helpers check all four states, so a half-switched form, for example one that is active
  // with Button1 still visible, fails both.
  bool Serving() const {
    return Server.Active() && !Form.Button1Visible() && !Form.Edit1Enabled() &&
           Form.Button2Visible();
  }
  bool Idle() const {
    return !Server.Active() && Form.Button1Visible() && Form.Edit1Enabled() &&
           !Form.Button2Visible();
  }
  // Starts on a port the system chooses and answers it.
  int StartOnAnyPort() {
    // The text "0" makes the system choose the port, and BoundPort reports the port actually
    // bound.
    Form.SetEdit1Text("0");
    EXPECT_EQ(Click(&TForm1Logic::Button1Click), "");
    return Server.BoundPort();
  }

  THTTPServerControl Server;
  TForm1Logic Form;
};

// Checks the server's settings as constructed: no reuse, no bindings, handlers or reply texts,
// zero reply codes, inactive, default port 80, a listen queue of 15, no connection cap, a 5000 ms
// terminate wait, and BoundPort 0.
TEST(HTTPServerControl, KeepsTheWindowsStoredSettings) {
  THTTPServerControl control;
  TIdHTTPServer& server = control.IdHTTPServer1();
  EXPECT_EQ(server.ReuseSocket(), rsFalse);
  EXPECT_EQ(server.Bindings().Count(), 0);
  EXPECT_EQ(server.CommandHandlers().Count(), 0);
  EXPECT_EQ(server.ReplyTexts().Count(), 0);
  EXPECT_EQ(server.Greeting().NumericCode(), 0);
  EXPECT_EQ(server.MaxConnectionReply().NumericCode(), 0);
  EXPECT_EQ(server.ReplyUnknownCommand().NumericCode(), 0);
  EXPECT_EQ(server.ReplyExceptionCode(), 0);
  EXPECT_FALSE(control.Active());
  EXPECT_EQ(server.DefaultPort(), 80);
  EXPECT_EQ(server.ListenQueue(), 15);
  EXPECT_EQ(server.MaxConnections(), 0);
  EXPECT_EQ(server.TerminateWaitTime(), 5000);
  EXPECT_EQ(control.BoundPort(), 0);
}

// Each case writes the same free port differently. A trailing space is rejected while a leading
// one is accepted, and both '$' and '0x' read as hex. For example, port 40000 written as 105536,
// which is 40000 plus 0x10000, still binds 40000.
TEST_F(FormWithServer, PortFieldTextIsConvertedBeforeTheServerStarts) {
  const int port = FreePort();
  char hex[16];
  // %X writes upper-case hex for the '$' and '0x' forms.
  std::snprintf(hex, sizeof hex, "%X", port);
  struct Case {
    std::string text;
    std::string error; // empty: serves on the port
  };
  const Case cases[] = {
      {"", "'' is not a valid integer value."},
      {IntToStr(port) + " ", "'" + IntToStr(port) + " ' is not a valid integer value."},
      {" " + IntToStr(port), ""},
      {std::string("$") + hex, ""},
      {std::string("0x") + hex, ""},
      // No range check: the socket layer binds the low 16 bits.
      {IntToStr(port + 0x10000), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Form.SetEdit1Text(c.text);
    EXPECT_EQ(Click(&TForm1Logic::Button1Click), c.error);
    // A text that does not convert must leave the form idle, with no server running.
    if (!c.error.empty()) {
      EXPECT_TRUE(Idle());
      continue;
    }
    ASSERT_TRUE(Serving());
    EXPECT_EQ(Server.BoundPort(), port);
    EXPECT_NE(BodyOf(Fetch(port)).find("Orbel Quillet:"), std::string::npos);
    // Stopping after each good case frees the port, so the next case can bind the same number.
    EXPECT_EQ(Click(&TForm1Logic::Button2Click), "");
    EXPECT_TRUE(Idle());
    // The field keeps the text as typed, spaces and prefixes included.
    EXPECT_EQ(Form.Edit1Text(), c.text);
  }
}

TEST_F(FormWithServer, ZeroServesOnAPortTheSystemChooses) {
  const int port = StartOnAnyPort();
  ASSERT_TRUE(Serving());
  EXPECT_GT(port, 0);
  EXPECT_EQ(Fetch(port).rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
}

// After the foreign listener closes, the same click succeeds and Bindings holds exactly one entry,
// so the failed attempt added no extra binding.
TEST_F(FormWithServer, PortInUseFailsAndStartSucceedsOnceItIsFree) {
  TForeignListener other;
  Form.SetEdit1Text(IntToStr(other.Port()));
  EXPECT_EQ(Click(&TForm1Logic::Button1Click),
            "Could not bind socket. Address and port are already in use.");
  EXPECT_TRUE(Idle());

  other.Close();
  EXPECT_EQ(Click(&TForm1Logic::Button1Click), "");
  EXPECT_TRUE(Serving());
  EXPECT_EQ(Server.IdHTTPServer1().Bindings().Count(), 1);
  EXPECT_EQ(Fetch(other.Port()).rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
}

TEST_F(FormWithServer, StopWithNoClientReturnsWithinASecondAndClosesThePort) {
  const int port = StartOnAnyPort();
  const auto start = steady_clock::now();
  EXPECT_EQ(Click(&TForm1Logic::Button2Click), "");
  EXPECT_LT(steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_TRUE(Idle());
  EXPECT_TRUE(Refused(port));
}

// Once restarted on a second port, the first port must refuse connections and only one binding may
// exist.
TEST_F(FormWithServer, StartAgainOnAnotherPortServesOnlyTheNewOne) {
  const int first = StartOnAnyPort();
  ASSERT_EQ(Click(&TForm1Logic::Button2Click), "");
  const int second = FreePort();
  // The system may hand back the port just freed, and the test needs two distinct ports.
  ASSERT_NE(second, first);
  Form.SetEdit1Text(IntToStr(second));
  ASSERT_EQ(Click(&TForm1Logic::Button1Click), "");
  EXPECT_EQ(Server.IdHTTPServer1().Bindings().Count(), 1);
  EXPECT_TRUE(Refused(first));
  EXPECT_EQ(Fetch(second).rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
}

// 2024-05-01 09:05:07.250 in UTC+01:00 without daylight saving.
system_clock::time_point FixedNow() {
  return system_clock::from_time_t(1714550707) + std::chrono::milliseconds(250);
}

class PageOverLoopback : public FormWithServer {
protected:
  PageOverLoopback() : FormWithServer(FixedNow) {}
  void SetUp() override {
    // In POSIX TZ syntax, UTC-1 means one hour east of UTC with no daylight saving. tzset applies
    // it before the server formats any time.
    setenv("TZ", "UTC-1", 1);
    tzset();
    Port = StartOnAnyPort();
    ASSERT_TRUE(Serving());
  }
  int Port = 0;
};

// Content-Length 41 is the body's 14+2+4+4+17 bytes. Expires is set a day before the fixed now, so
// the page is already stale. HEAD, an HTTP/1.0 request with a query string, and a POST with a body
// all get this exact response, body included.
TEST_F(PageOverLoopback, EveryMethodGetsTheSameExpiredPlainTextPage) {
  const std::string get = Fetch(Port);
  EXPECT_EQ(get, "HTTP/1.1 200 OK\r\n"
                 "Connection: close\r\n"
                 "Content-Type: text/plain\r\n"
                 "Content-Length: 41\r\n"
                 "Expires: Tue, 30 Apr 2024 09:05:07 +0100\r\n"
                 "Server: Quillet/1.0\r\n"
                 "\r\n"
                 "Orbel Quillet:\r\nTest\r\n\r\n05/01/24 09:05:07");

  const char* const others[] = {
      "HEAD / HTTP/1.1\r\nHost: x\r\n\r\n",
      "GET /some/path?a=1 HTTP/1.0\r\nAccept: text/html\r\n\r\n",
      "POST /form HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
      "Content-Length: 7\r\n\r\nname=me",
  };
  for (const char* request : others) {
    EXPECT_EQ(Fetch(Port, request), get) << request;
  }
}

// The body is the heading line, then the memo unescaped with its \n turned into \r\n, then one
// CRLF, then the stamp. An empty memo therefore leaves two CRLFs in a row.
TEST_F(PageOverLoopback, BodyCarriesTheMemoAsItStands) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "Orbel Quillet:\r\n\r\n05/01/24 09:05:07"},
      {"<html><b>x</b> & \"y\"</html>\n",
       "Orbel Quillet:\r\n<html><b>x</b> & \"y\"</html>\r\n\r\n05/01/24 09:05:07"},
  };
  for (const auto& [memo, body] : cases) {
    Form.SetMemoText(memo);
    EXPECT_EQ(BodyOf(Fetch(Port)), body);
  }
}

TEST_F(PageOverLoopback, AMemoEditIsNeverSeenHalfDone) {
  // Long texts, so that a copy torn by an edit would show a mix of the two.
  const std::string texts[] = {std::string(100000, 'a') + "\r\n", std::string(100000, 'b')};
  Form.SetMemoText(texts[0]);
  std::atomic<bool> done{false};
  // The editor swaps the two texts as fast as it can for as long as fetches run.
  std::thread editor([&] {
    for (int i = 1; !done; ++i) {
      Form.SetMemoText(texts[i % 2]);
    }
  });
  std::mutex lock;
  std::vector<std::string> torn;
  std::vector<std::thread> clients;
  for (int c = 0; c < 4; ++c) {
    clients.emplace_back([&] {
      for (int i = 0; i < 25; ++i) {
        const std::string body = BodyOf(Fetch(Port));
        // Any other body, such as a mix of a's and b's or a cut-off text, is collected under the
        // mutex and reported once after the threads join.
        if (body != "Orbel Quillet:\r\n" + texts[0] + "\r\n05/01/24 09:05:07" &&
            body != "Orbel Quillet:\r\n" + texts[1] + "\r\n05/01/24 09:05:07") {
          std::lock_guard<std::mutex> guard(lock);
          torn.push_back(body);
        }
      }
    });
  }
  for (std::thread& client : clients) {
    client.join();
  }
  // done is set only after every client joins, so the memo keeps changing during each fetch.
  done = true;
  editor.join();
  if (!torn.empty()) {
    const std::string& first = torn.front();
    ADD_FAILURE() << torn.size() << " pages not whole; the first has " << first.size()
                  << " bytes, ending: " << first.substr(first.size() > 40 ? first.size() - 40 : 0);
  }
}

} // namespace
} // namespace quillet
