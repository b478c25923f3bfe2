/*
 * Runs TIdHTTPServer end to end over loopback sockets, driving it with RawClient and comparing the
 * exact bytes that come back. The fixture binds an OS-chosen port and installs an OnCommandGet
 * handler that copies each request into a Seen record under FLock, because handlers run on
 * connection threads. It then runs an optional per-test answer callback to fill the response. The
 * tests cover response formatting, request-line splitting, bodies, refused requests, cookies and
 * credentials, handler exceptions, keep-alive and sessions. The destructor deactivates the server
 * before the members its handlers write to are destroyed.
 */
#include "http/IdHTTPServer.h"

#include "RawClient.h"
#include "protocol/IdCoderMIME.h"
#include "protocol/IdDateTime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace quillet {
namespace {

using namespace std::chrono_literals;

// What a handler saw of one request, copied out of the records on the connection thread.
struct Seen {
  std::string Method;
  std::string Path;
  std::string Version;
  std::string Query;
  std::string Host;
  std::string PostedText;
  // Filled from ParameterText, which the Bodies test shows can hold more than the parsed
  // Parameters.
  std::string ParameterText;
  std::vector<std::string> Parameters;
  std::vector<std::string> Cookies;
  bool HasCredentials = false;
  std::string User;
  std::string Password;
  std::string SessionId;
  // Left empty unless the posted stream is a TMemoryStream.
  std::string PostedStreamText;
  std::string ClientAddress;
};

// Tests build on the fixture in this order: Handle, then Start, then Exchange, then the Seen
// accessors.
class HTTPServerTest : public ::testing::Test {
protected:
  // Members are destroyed after this body runs, FSeen and FLock before FServer. The server must
  // therefore stop first, or a late handler could write into freed storage.
  ~HTTPServerTest() override { FServer.SetActive(false); }

  // Port 0 lets the OS choose a free port. The binding's Port, read once active, is the one the
  // clients dial.
  int Start() {
    TIdSocketHandle* binding = FServer.Bindings().AddBinding();
    binding->SetIP("127.0.0.1");
    binding->SetPort(0);
    FServer.SetActive(true);
    return binding->Port();
  }

  // Records every request, then runs AAnswer (if any) to fill the response.
  void Handle(std::function<void(TIdPeerThread*, TIdHTTPRequestInfo*, TIdHTTPResponseInfo*)>
                  AAnswer = nullptr) {
    // AAnswer is captured by value, so the callback stays valid after Handle returns.
    FServer.OnCommandGet = [this, AAnswer](TIdPeerThread* AThread, TIdHTTPRequestInfo* ARequest,
                                           TIdHTTPResponseInfo* AResponse) {
      Seen seen;
      seen.Method = ARequest->RequestMethod();
      seen.Path = ARequest->DecodedPath();
      seen.Version = ARequest->ProtocolVersion();
      seen.Query = ARequest->QueryString();
      seen.Host = ARequest->Host();
      seen.PostedText = ARequest->PostedText();
      seen.ParameterText = ARequest->ParameterText();
      for (int i = 0; i < ARequest->Parameters().Count(); ++i) {
        seen.Parameters.push_back(ARequest->Parameters().Strings(i));
      }
      for (int i = 0; i < ARequest->RequestCookies().Count(); ++i) {
        seen.Cookies.push_back(ARequest->RequestCookies().CookieAt(i)->CookieKey());
      }
      seen.HasCredentials = ARequest->HasCredentials();
      seen.User = ARequest->CredentialUser();
      seen.Password = ARequest->CredentialPassword();
      if (ARequest->CurrentSession()) {
        seen.SessionId = ARequest->CurrentSession()->IdString();
      }
      // Other stream types leave PostedStreamText empty.
      if (auto* stream = dynamic_cast<TMemoryStream*>(ARequest->PostedStream())) {
        seen.PostedStreamText = stream->DataString();
      }
      seen.ClientAddress = ARequest->ClientAddress();
      {
        // Connection threads may record at the same time as the test thread reads.
        std::lock_guard lock(FLock);
        FSeen.push_back(seen);
      }
      // Recording comes first, so a request whose AAnswer throws is still in FSeen.
      if (AAnswer) {
        AAnswer(AThread, ARequest, AResponse);
      }
    };
  }

  // Returns a copy, so the caller can look at it without holding the lock.
  std::vector<Seen> SeenRequests() {
    std::lock_guard lock(FLock);
    return FSeen;
  }
  Seen LastSeen() {
    std::lock_guard lock(FLock);
    return FSeen.empty() ? Seen{} : FSeen.back();
  }
  // The ACount-th request (from 1) once the handler has seen it; a client can see its
  // connection end before the handler runs.
  Seen WaitForRequest(std::size_t ACount) {
    // Polls every 20 ms for at most 250 rounds, about 5 seconds in all.
    for (int i = 0; i < 250 && SeenRequests().size() < ACount; ++i) {
      std::this_thread::sleep_for(20ms);
    }
    std::lock_guard lock(FLock);
    // Still short after the wait gives an empty Seen, so comparisons fail instead of indexing out
    // of range.
    return FSeen.size() < ACount ? Seen{} : FSeen[ACount - 1];
  }

  // Sends one request on a new connection and answers everything until the close.
  std::string Exchange(int APort, std::string_view ARequest, bool AHalfClose = false) {
    RawClient client(APort);
    // The request is sent whole before any reading, so a pipelined or partial answer shows up in
    // ReadAll.
    client.Send(ARequest);
    if (AHalfClose) {
      // Half-closing marks the end of a body that has no Content-Length. After a half close, no
      // answer comes back in these tests.
      client.ShutdownWrite();
    }
    // Reads until the server closes, so this only returns for connections the server ends.
    return client.ReadAll();
  }

  // FServer is declared first and so destroyed last, after the destructor has already deactivated
  // it.
  TIdHTTPServer FServer;
  std::mutex FLock;
  std::vector<Seen> FSeen;
};

// The header block of an untouched 200 response. A response with no body ends right after it, so
// the tests add "\r\n".
const std::string DefaultHead =
    "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: text/html\r\nServer: Quillet/1.0\r\n";

TEST_F(HTTPServerTest, ResponsesOnTheWire) {
  const TDateTime date = EncodeDate(2020, 1, 1);
  const TDateTime modified = EncodeDate(2019, 5, 6);
  // Each path sets one response feature, and the cases below give the exact bytes each one must
  // produce.
  Handle([&](TIdPeerThread*, TIdHTTPRequestInfo* ARequest, TIdHTTPResponseInfo* r) {
    const std::string& path = ARequest->DecodedPath();
    if (path == "/404") {
      r->SetStatusCode(404);
      // SendBody on a 404 writes a built-in HTML page followed by CRLF.
      r->SendBody();
    } else if (path == "/999") {
      // A code with no known reason text gets "Unknown Response Code".
      r->SetStatusCode(999);
    } else if (path == "/realm") {
      // Setting a basic realm turns the reply into a 401 with a WWW-Authenticate challenge and a
      // fixed page without a trailing CRLF.
      r->SetBasicRealm("x");
    } else if (path == "/text-and-stream") {
      // With both set, the text is what goes out: "abc" with length 3, not the ten stream bytes.
      r->SetBodyText("abc");
      r->SetBodyStream(new TStringStream("0123456789"));
    } else if (path == "/stream") {
      auto* stream = new TStringStream("0123456789");
      // The position is at the end, yet all ten bytes are sent, so the stream is written from its
      // start.
      stream->SetPosition(10);
      r->SetBodyStream(stream);
    } else if (path == "/length") {
      // An explicit length is written as given (10), even though only three body bytes follow.
      r->SetContentLength(10);
      r->SetBodyText("abc");
    } else if (path == "/dates") {
      // Expected order: Date and custom lines before Server, and Last-Modified after it.
      r->SetLastModified(modified);
      r->SetDate(date);
      r->CustomHeaders().Add("X-Custom: yes");
    } else if (path == "/cookies") {
      for (const char* name : {"a", "b"}) {
        TIdServerCookie* cookie = r->ResponseCookies().AddServerCookieItem();
        cookie->SetCookieKey(name);
        cookie->SetCookieValue("1");
      }
    } else if (path == "/no-type") {
      // An empty content type drops the Content-Type line altogether.
      r->SetContentType("");
    }
  });
  const int port = Start();
  const std::string realmPage = "<HTML><BODY><B>401 Unauthorized</B></BODY></HTML>";
  // The cookies are built the same way here, so that the expected Set-Cookie text comes from
  // ServerCookieText rather than a hand-written format.
  TIdServerCookies cookies;
  for (const char* name : {"a", "b"}) {
    TIdServerCookie* cookie = cookies.AddServerCookieItem();
    cookie->SetCookieKey(name);
    cookie->SetCookieValue("1");
  }
  const std::pair<const char*, std::string> cases[] = {
      {"/nothing", DefaultHead + "\r\n"},
      {"/404", "HTTP/1.1 404 Not Found\r\nConnection: close\r\nContent-Type: text/html\r\n"
               "Server: Quillet/1.0\r\n\r\n<HTML><BODY><B>404 Not Found</B></BODY></HTML>\r\n"},
      {"/999", "HTTP/1.1 999 Unknown Response Code\r\nConnection: close\r\n"
               "Content-Type: text/html\r\nServer: Quillet/1.0\r\n\r\n"},
      {"/realm", "HTTP/1.1 401 Unauthorized\r\nConnection: close\r\nContent-Type: text/html\r\n"
                 "Server: Quillet/1.0\r\nWWW-Authenticate: Basic realm=\"x\"\r\n\r\n" +
                     realmPage},
      {"/text-and-stream", "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: text/html\r\n"
                           "Content-Length: 3\r\nServer: Quillet/1.0\r\n\r\nabc"},
      {"/stream", "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: text/html\r\n"
                  "Content-Length: 10\r\nServer: Quillet/1.0\r\n\r\n0123456789"},
      {"/length", "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: text/html\r\n"
                  "Content-Length: 10\r\nServer: Quillet/1.0\r\n\r\nabc"},
      {"/dates", "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: text/html\r\nDate: " +
                     FormatInternetDate(date) +
                     "\r\nX-Custom: yes\r\nServer: Quillet/1.0\r\nLast-Modified: " +
                     FormatInternetDate(modified) + "\r\n\r\n"},
      {"/cookies", DefaultHead + "Set-Cookie: " + cookies.CookieAt(0)->ServerCookieText() +
                       "\r\nSet-Cookie: " + cookies.CookieAt(1)->ServerCookieText() + "\r\n\r\n"},
      {"/no-type", "HTTP/1.1 200 OK\r\nConnection: close\r\nServer: Quillet/1.0\r\n\r\n"},
  };
  // Keep-alive is off, so each case needs its own connection and the server closes it after the
  // answer.
  for (const auto& [path, expected] : cases) {
    EXPECT_EQ(Exchange(port, std::string("GET ") + path + " HTTP/1.1\r\n\r\n"), expected) << path;
  }
}

TEST_F(HTTPServerTest, RequestLines) {
  struct Other {
    std::string Command, Data, Version;
  };
  std::mutex otherLock;
  std::vector<Other> others;
  // Receives the method, the target and the version of requests that do not go to OnCommandGet.
  FServer.OnCommandOther = [&](TIdPeerThread*, const std::string& ACommand,
                               const std::string& AData, const std::string& AVersion) {
    std::lock_guard lock(otherLock);
    others.push_back({ACommand, AData, AVersion});
  };
  Handle();
  const int port = Start();

  struct Case {
    const char* Request;
    const char* Method;
    const char* Path;
    const char* Version;
    const char* Query;
    const char* Host;
  } cases[] = {
      {"GET / HTTP/1.1\r\n\r\n", "GET", "/", "HTTP/1.1", "", ""},
      {"get /x HTTP/1.0\r\n\r\n", "GET", "/x", "HTTP/1.0", "", ""},
      {"GET /\r\n\r\n", "GET", "", "/", "", ""},
      {"GET /a b HTTP/1.1\r\n\r\n", "GET", "/a b", "HTTP/1.1", "", ""},
      {"GET * HTTP/1.1\r\n\r\n", "GET", "*", "HTTP/1.1", "", ""},
      {"HEAD /p?x=%41&y=b+c HTTP/1.0\r\n\r\n", "HEAD", "/p", "HTTP/1.0", "x=%41&y=b+c", ""},
      {"GET http://example.org/d/p.txt HTTP/1.1\r\n\r\n", "GET", "/d/p.txt", "HTTP/1.1", "",
       "example.org"},
      {"GET http://example.org/d/p.txt HTTP/1.1\r\nHost: other\r\n\r\n", "GET", "/d/p.txt",
       "HTTP/1.1", "", "other"},
      {"GET /%7Euser/a%20b.txt;p HTTP/1.1\r\n\r\n", "GET", "/~user/a b.txt;p", "HTTP/1.1", "", ""},
  };
  for (const Case& c : cases) {
    const std::string answer = Exchange(port, c.Request);
    EXPECT_EQ(answer, DefaultHead + "\r\n") << c.Request;
    const Seen seen = LastSeen();
    EXPECT_EQ(seen.Method, c.Method) << c.Request;
    EXPECT_EQ(seen.Path, c.Path) << c.Request;
    EXPECT_EQ(seen.Version, c.Version) << c.Request;
    EXPECT_EQ(seen.Query, c.Query) << c.Request;
    EXPECT_EQ(seen.Host, c.Host) << c.Request;
  }
  EXPECT_EQ(LastSeen().Path, "/~user/a b.txt;p");
  // Taken so that the refused requests below can be shown not to reach OnCommandGet.
  const std::size_t answered = SeenRequests().size();

  // No answer at all, and the connection is closed.
  for (const char* request :
       {"GET\r\n", "\r\n", "PUT /x HTTP/1.1\r\nA: b\r\n\r\n", "OPTIONS * HTTP/1.1\r\n\r\n"}) {
    // A bare "GET" and an empty line get no answer. PUT and OPTIONS reach OnCommandOther, which
    // writes nothing here.
    EXPECT_EQ(Exchange(port, request), "") << request;
  }
  EXPECT_EQ(SeenRequests().size(), answered);
  std::lock_guard lock(otherLock);
  // Only PUT and OPTIONS arrive, so the two malformed lines reach neither handler.
  ASSERT_EQ(others.size(), 2u);
  EXPECT_EQ(others[0].Command + "|" + others[0].Data + "|" + others[0].Version, "PUT|/x|HTTP/1.1");
  EXPECT_EQ(others[1].Command + "|" + others[1].Data + "|" + others[1].Version,
            "OPTIONS|*|HTTP/1.1");
}

// No Handle call here, so OnCommandGet is unset.
TEST_F(HTTPServerTest, WithoutCommandGetEvenGetGoesToCommandOther) {
  std::atomic<int> others{0};
  FServer.OnCommandOther = [&](TIdPeerThread*, const std::string&, const std::string&,
                               const std::string&) { ++others; };
  const int port = Start();
  // GET then goes to OnCommandOther, which writes nothing, and the connection just closes.
  EXPECT_EQ(Exchange(port, "GET / HTTP/1.1\r\n\r\n"), "");
  EXPECT_EQ(others.load(), 1);
}

TEST_F(HTTPServerTest, Bodies) {
  Handle();
  const int port = Start();
  // A body read until the client closes its side leaves a closed connection: the handler
  // still sees the body, but no answer can go out.
  struct Case {
    const char* Request;
    bool HalfClose;
    const char* Posted;
    std::vector<std::string> Parameters;
  } cases[] = {
      {"GET /g HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello", false, "hello", {}},
      {"POST /p HTTP/1.1\r\nContent-Length: 0\r\n\r\n", false, "", {}},
      {"POST /p HTTP/1.1\r\n\r\nuntil the end", true, "until the end", {}},
      {"POST /p HTTP/1.1\r\nContent-Length: x\r\n\r\nnot a number", true, "not a number", {}},
      {"POST /f HTTP/1.1\r\nContent-Type: Application/X-WWW-Form-Urlencoded\r\n"
       "Content-Length: 7\r\n\r\na=1&b=2",
       false,
       "a=1&b=2",
       {"a=1", "b=2"}},
      {"POST /f HTTP/1.1\r\nContent-Type: text/plain\r\nContent-Length: 7\r\n\r\na=1&b=2",
       false,
       "a=1&b=2",
       {}},
      {"POST /f?q=1 HTTP/1.1\r\nContent-Type: text/plain\r\nContent-Length: 3\r\n\r\na=1",
       false,
       "a=1",
       {"q=1"}},
  };
  std::size_t count = 0;
  for (const Case& c : cases) {
    EXPECT_EQ(Exchange(port, c.Request, c.HalfClose), c.HalfClose ? "" : DefaultHead + "\r\n")
        << c.Request;
    // Waits by count, because a half-closed connection can end before the handler has recorded it.
    const Seen seen = WaitForRequest(++count);
    EXPECT_EQ(seen.PostedText, c.Posted) << c.Request;
    EXPECT_EQ(seen.Parameters, c.Parameters) << c.Request;
  }
  // For the last case, ParameterText joins the posted text and the query with CRLF, though only
  // the query became a parameter.
  EXPECT_EQ(LastSeen().ParameterText, "a=1\r\nq=1");
}

TEST_F(HTTPServerTest, AHandlersPostStreamTakesTheBody) {
  // A stream set here receives the body instead of PostedText.
  FServer.OnCreatePostStream = [](TIdPeerThread*, std::unique_ptr<TStream>& VStream) {
    VStream = std::make_unique<TMemoryStream>();
  };
  Handle();
  const int port = Start();
  // Length 4 matches the four body bytes, so the whole body goes into the stream.
  Exchange(port, "POST / HTTP/1.1\r\nContent-Length: 4\r\n\r\nbody");
  const Seen seen = LastSeen();
  EXPECT_EQ(seen.PostedStreamText, "body");
  EXPECT_EQ(seen.PostedText, "");
}

// A body stream that remembers the largest size it was ever set to.
class SizeRecordingStream : public TMemoryStream {
public:
  explicit SizeRecordingStream(std::atomic<std::int64_t>& ALargest) : FLargest(ALargest) {}
  // The largest value is recorded before delegating, so any size the server reserves ahead of
  // arriving bytes is seen.
  void SetSize(std::int64_t ANewSize) override {
    if (ANewSize > FLargest) {
      FLargest = ANewSize;
    }
    TMemoryStream::SetSize(ANewSize);
  }

private:
  // Shared with the test and written from connection threads, hence atomic.
  std::atomic<std::int64_t>& FLargest;
};

// What a client announces or sends reserves no memory ahead of the bytes that come, and a
// request the server refuses ends only its own connection.
TEST_F(HTTPServerTest, HostileRequestsEndOnlyTheirOwnConnection) {
  // Starts at 0 and only grows, so after the loop it holds the largest size any body stream was
  // set to.
  std::atomic<std::int64_t> largest{0};
  FServer.OnCreatePostStream = [&](TIdPeerThread*, std::unique_ptr<TStream>& VStream) {
    VStream = std::make_unique<SizeRecordingStream>(largest);
  };
  Handle();
  const int port = Start();
  // A huge announced length with only 3 bytes sent must not reserve memory and gets no answer. A
  // negative or malformed length is answered. A bare "86400" Expires makes parsing throw and ends
  // the connection. A 20000-character request line or header line is refused.
  struct Case {
    std::string Request;
    bool Answered;
  } cases[] = {
      {"POST / HTTP/1.1\r\nContent-Length: 2147483647\r\n\r\nabc", false},
      {"GET / HTTP/1.1\r\nContent-Length: -5\r\n\r\n", true},
      {"GET / HTTP/1.1\r\nContent-Length: 5x\r\n\r\n", true},
      {"GET / HTTP/1.1\r\nExpires: 86400\r\n\r\n", false},
      {"GET /" + std::string(20000, 'a') + " HTTP/1.1\r\n\r\n", false},
      {"GET / HTTP/1.1\r\nX: " + std::string(20000, 'b') + "\r\n\r\n", false},
  };
  for (const Case& c : cases) {
    // An answered request must not see its client's close before it writes.
    EXPECT_EQ(Exchange(port, c.Request, !c.Answered), c.Answered ? DefaultHead + "\r\n" : "")
        << c.Request.substr(0, 60);
  }
  // 1 << 20 is 1 MiB, far below the 2147483647 bytes announced.
  EXPECT_LT(largest.load(), 1 << 20);
  // Only the two answered requests reached the handler.
  EXPECT_EQ(SeenRequests().size(), 2u);
  // A fresh connection is still served after all the refused ones.
  EXPECT_EQ(Exchange(port, "GET / HTTP/1.1\r\n\r\n"), DefaultHead + "\r\n");
}

TEST_F(HTTPServerTest, CookiesCredentialsAndHandlerErrors) {
  Handle([](TIdPeerThread*, TIdHTTPRequestInfo* ARequest, TIdHTTPResponseInfo*) {
    if (ARequest->DecodedPath() == "/boom") {
      throw std::runtime_error("boom");
    }
  });
  const int port = Start();

  // Cookie headers are gathered whatever their case, split at "; " and kept in order.
  Exchange(port, "GET / HTTP/1.1\r\ncookie: a=1; b=2\r\nCookie: c=3\r\n\r\n");
  EXPECT_EQ(LastSeen().Cookies, (std::vector<std::string>{"a", "b", "c"}));

  const std::string basic = TIdEncoder::EncodeTextOnce<TIdEncoderMIME>("user:pa:ss");
  // The scheme name matches case-insensitively. The split is at the first colon, so the password
  // keeps its own colon.
  Exchange(port, "GET / HTTP/1.1\r\nAuthorization: bASIC " + basic + "\r\n\r\n");
  Seen seen = LastSeen();
  EXPECT_TRUE(seen.HasCredentials);
  EXPECT_EQ(seen.User, "user");
  EXPECT_EQ(seen.Password, "pa:ss");

  const std::size_t before = SeenRequests().size();
  // A non-Basic scheme ends the connection before the handler runs.
  EXPECT_EQ(Exchange(port, "GET / HTTP/1.1\r\nAuthorization: Digest abc\r\n\r\n"), "");
  EXPECT_EQ(SeenRequests().size(), before);

  // An exception from the handler becomes a 500 whose body is the exception's message, with a
  // matching Content-Length.
  EXPECT_EQ(Exchange(port, "GET /boom HTTP/1.1\r\n\r\n"),
            "HTTP/1.1 500 Internal Server Error\r\nConnection: close\r\n"
            "Content-Type: text/html\r\nContent-Length: 4\r\nServer: Quillet/1.0\r\n\r\nboom");
}

TEST_F(HTTPServerTest, SendFileResponseTypesTheFile) {
  const std::string file = ::testing::TempDir() + "quillet_http_file.txt";
  // The temporary object flushes and closes the file at the end of this statement, before the
  // server reads it.
  std::ofstream(file) << "file text";
  Handle([&](TIdPeerThread* AThread, TIdHTTPRequestInfo*, TIdHTTPResponseInfo* r) {
    // Clearing the type lets SendFileResponse type the file, here text/plain for ".txt", and set
    // its length.
    r->SetContentType("");
    FServer.SendFileResponse(AThread, r, file);
  });
  const int port = Start();
  EXPECT_EQ(Exchange(port, "GET / HTTP/1.1\r\n\r\n"),
            "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: text/plain\r\n"
            "Content-Length: 9\r\nServer: Quillet/1.0\r\n\r\nfile text");
  std::remove(file.c_str());
}

TEST_F(HTTPServerTest, KeepAlive) {
  // With server keep-alive on, one connection carries several requests, even an HTTP/1.0 one.
  FServer.SetKeepAlive(true);
  Handle([](TIdPeerThread*, TIdHTTPRequestInfo* ARequest, TIdHTTPResponseInfo* r) {
    if (ARequest->DecodedPath() == "/missing") {
      r->SetStatusCode(404);
    } else {
      r->SetBodyText("x");
    }
  });
  const int port = Start();
  RawClient client(port);
  const std::string ok = "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nContent-Type: text/html\r\n"
                         "Content-Length: 1\r\nServer: Quillet/1.0\r\n\r\nx";
  client.Send("GET /a HTTP/1.1\r\n\r\n");
  // ReadResponse returns one response without waiting for the connection to close.
  EXPECT_EQ(client.ReadResponse(), ok);
  client.Send("GET /b HTTP/1.0\r\n\r\n");
  EXPECT_EQ(client.ReadResponse(), ok);
  // A 404 ends keep-alive: the reply says close and the server closes.
  client.Send("GET /missing HTTP/1.1\r\n\r\n");
  EXPECT_EQ(client.ReadResponse(), "HTTP/1.1 404 Not Found\r\nConnection: close\r\n"
                                   "Content-Type: text/html\r\nServer: Quillet/1.0\r\n\r\n");
  EXPECT_TRUE(client.ClosedByPeer());
}

TEST_F(HTTPServerTest, AHandlerCanKeepTheConnectionOpen) {
  // Keep-alive is off on the server, yet the handler alone keeps the connection open until
  // "/last".
  Handle([](TIdPeerThread*, TIdHTTPRequestInfo* ARequest, TIdHTTPResponseInfo* r) {
    r->SetCloseAfterResponse(ARequest->DecodedPath() == "/last");
    r->SetBodyText("y");
  });
  const int port = Start();
  RawClient client(port);
  client.Send("GET /first HTTP/1.1\r\n\r\n");
  EXPECT_NE(client.ReadResponse().find("Connection: keep-alive\r\n"), std::string::npos);
  client.Send("GET /last HTTP/1.1\r\n\r\n");
  EXPECT_NE(client.ReadResponse().find("Connection: close\r\n"), std::string::npos);
  EXPECT_TRUE(client.ClosedByPeer());
}

// Each answer leaves at once: the header block is marked "more follows" only when its body
// follows, so no response waits for the client's delayed acknowledgement.
TEST_F(HTTPServerTest, ManyKeepAliveRequestsDoNotWaitForAcknowledgements) {
  FServer.SetKeepAlive(true);
  Handle([](TIdPeerThread*, TIdHTTPRequestInfo* ARequest, TIdHTTPResponseInfo* r) {
    if (ARequest->DecodedPath() == "/body") {
      r->SetBodyText("0123456789");
    }
  });
  const int port = Start();
  RawClient client(port);
  for (const char* path : {"/body", "/empty"}) {
    const auto start = std::chrono::steady_clock::now();
    // 200 round trips per path on one connection must finish in under a second in all. That bound
    // would fail if each response waited for a delayed acknowledgement.
    for (int i = 0; i < 200; ++i) {
      client.Send(std::string("GET ") + path + " HTTP/1.1\r\n\r\n");
      const std::string answer = client.ReadResponse();
      ASSERT_EQ(answer.substr(0, 15), "HTTP/1.1 200 OK") << i;
      // A response without a length ends at its blank line.
      if (std::string(path) == "/body") {
        ASSERT_EQ(answer.substr(answer.size() - 10), "0123456789") << i;
      }
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s) << path;
  }
}

// Sessions are switched on and started automatically, so any request without a valid cookie gets
// one. The session events fire on connection threads and on the cleaner thread, so they record
// under FLock.
class HTTPSessionServerTest : public HTTPServerTest {
protected:
  HTTPSessionServerTest() {
    FServer.SetSessionState(true);
    FServer.SetSessionTimeOut(300);
    FServer.SetAutoStartSession(true);
    FServer.OnSessionStart = [this](TIdHTTPSession* ASession) {
      std::lock_guard lock(FLock);
      FStarted.push_back(ASession->IdString());
    };
    FServer.OnSessionEnd = [this](TIdHTTPSession* ASession) {
      std::lock_guard lock(FLock);
      FEnded.push_back(ASession->IdString());
      FEndThreads.insert(std::this_thread::get_id());
    };
    FServer.OnInvalidSession = [this](TIdPeerThread*, TIdHTTPRequestInfo*, TIdHTTPResponseInfo*,
                                      bool&, const std::string& AId) {
      std::lock_guard lock(FLock);
      FInvalid.push_back(AId);
    };
    Handle();
  }
  // The session events write into this fixture's members.
  ~HTTPSessionServerTest() override { FServer.SetActive(false); }

  // The session cookie's value in a response, empty when there is none.
  static std::string SessionCookie(const std::string& AResponse) {
    const std::string mark = "Set-Cookie: IDHTTPSESSIONID=";
    const std::size_t at = AResponse.find(mark);
    if (at == std::string::npos) {
      return "";
    }
    const std::size_t start = at + mark.size();
    // Stops at ";" or CR. For example, "Set-Cookie: IDHTTPSESSIONID=abc; path=/\r\n" gives "abc".
    return AResponse.substr(start, AResponse.find_first_of(";\r", start) - start);
  }

  std::vector<std::string> FStarted;
  std::vector<std::string> FEnded;
  // The threads on which OnSessionEnd fired.
  std::set<std::thread::id> FEndThreads;
  std::vector<std::string> FInvalid;
};

TEST_F(HTTPSessionServerTest, StartFindExpireAndOtherClients) {
  const int port = Start();
  const std::string first = Exchange(port, "GET / HTTP/1.1\r\n\r\n");
  const std::string id = SessionCookie(first);
  // The identifier is 15 characters long, and the cookie is scoped to path "/".
  ASSERT_EQ(id.size(), 15u) << first;
  EXPECT_NE(first.find("; path=/"), std::string::npos) << first;
  EXPECT_EQ(LastSeen().SessionId, id);

  const std::string second =
      Exchange(port, "GET / HTTP/1.1\r\nCookie: IDHTTPSESSIONID=" + id + "\r\n\r\n");
  // A known session cookie is not sent again.
  EXPECT_EQ(SessionCookie(second), "");
  EXPECT_EQ(LastSeen().SessionId, id);

  // Another client address names no session with that identifier and gets its own.
  RawClient other(port, "127.0.0.2");
  other.Send("GET / HTTP/1.1\r\nCookie: IDHTTPSESSIONID=" + id + "\r\n\r\n");
  const std::string third = other.ReadAll();
  EXPECT_EQ(LastSeen().ClientAddress, "127.0.0.2");
  EXPECT_NE(SessionCookie(third), "");
  EXPECT_NE(SessionCookie(third), id);
  {
    std::lock_guard lock(FLock);
    EXPECT_EQ(FInvalid, std::vector<std::string>{id});
    EXPECT_EQ(FStarted.size(), 2u);
  }

  // Both sessions end on the cleaner thread once idle, within about a second.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  // Polls for up to 5 seconds until both sessions have ended.
  for (;;) {
    std::this_thread::sleep_for(20ms);
    std::lock_guard lock(FLock);
    if (FEnded.size() == 2 || std::chrono::steady_clock::now() > deadline) {
      EXPECT_EQ(FEnded.size(), 2u);
      // The test thread never ran OnSessionEnd; the ending happened elsewhere.
      EXPECT_EQ(FEndThreads.count(std::this_thread::get_id()), 0u);
      break;
    }
  }
  // After expiry, the old id is unknown again and counts as a second invalid session.
  Exchange(port, "GET / HTTP/1.1\r\nCookie: IDHTTPSESSIONID=" + id + "\r\n\r\n");
  std::lock_guard lock(FLock);
  EXPECT_EQ(FInvalid.size(), 2u);
}

TEST_F(HTTPSessionServerTest, DeactivationEndsEverySessionAndTheStateIsLockedWhileActive) {
  const int port = Start();
  Exchange(port, "GET / HTTP/1.1\r\n\r\n");
  Exchange(port, "GET / HTTP/1.1\r\n\r\n");
  // Switching the session state while the server is active throws a specific exception with this
  // exact message.
  try {
    FServer.SetSessionState(false);
    FAIL() << "no error";
  } catch (const EIdHTTPCannotSwitchSessionStateWhenActive& e) {
    EXPECT_STREQ(e.what(), "Cannot change session state when the server is active.");
  }
  // Deactivating ends both sessions that were started.
  FServer.SetActive(false);
  std::lock_guard lock(FLock);
  EXPECT_EQ(FStarted.size(), 2u);
  EXPECT_EQ(FEnded.size(), 2u);
}

TEST_F(HTTPSessionServerTest, ATimeOutOfZeroSwitchesSessionsOff) {
  // Set before Start; activating with a zero timeout turns SessionState off, so no cookie is set
  // and no session is attached.
  FServer.SetSessionTimeOut(0);
  const int port = Start();
  EXPECT_FALSE(FServer.SessionState());
  EXPECT_EQ(SessionCookie(Exchange(port, "GET / HTTP/1.1\r\n\r\n")), "");
  EXPECT_EQ(LastSeen().SessionId, "");
}

} // namespace
} // namespace quillet
