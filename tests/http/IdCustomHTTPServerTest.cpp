/*
 * Tests how the server's response record turns its settings into bytes on a connection, and how
 * the request record splits a query string. The fixture gives a connection that owns a recording
 * I/O handler, so a test reads back the exact text sent and the sequence of separate sends; table
 * tests swap in a new handler for each case. TTrackedStream sets a caller's flag in its
 * destructor, which shows when the record frees a body stream.
 */
#include "http/IdCustomHTTPServer.h"

#include "RecordingIOHandler.h"
#include "platform/ZoneSetting.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

namespace quillet {
namespace {

// A string stream that reports its destruction.
class TTrackedStream : public TStringStream {
public:
  // The flag is held by reference, so the bool must outlive the stream.
  TTrackedStream(std::string_view AText, bool& VFreed) : TStringStream(AText), FFreed(VFreed) {}
  ~TTrackedStream() override { FFreed = true; }

private:
  bool& FFreed;
};

class ResponseInfoTest : public ::testing::Test {
protected:
  // The handler exists before the body runs, since default member initializers run first; the
  // connection then owns it.
  ResponseInfoTest() {
    FConn.SetIOHandler(FHandler);
    FConn.SetOwnsIOHandler(true);
  }

  TIdTCPConnection FConn;
  // Kept as a raw pointer to read what was sent; tests that swap handlers read their own local one
  // instead.
  TRecordingIOHandler* FHandler = new TRecordingIOHandler(); // owned by FConn
};

TEST(HTTPStatusTextTest, ReasonTable) {
  // Codes with no entry, including 101 and 402, fall back to "Unknown Response Code".
  const std::pair<int, const char*> cases[] = {{200, "OK"},
                                               {404, "Not Found"},
                                               {413, "Request Entity To Long"},
                                               {504, "Gateway timeout"},
                                               {414, "Request-URI Too Long. 256 Chars max"},
                                               {101, "Unknown Response Code"},
                                               {402, "Unknown Response Code"},
                                               {999, "Unknown Response Code"}};
  for (const auto& [code, text] : cases) {
    EXPECT_EQ(HTTPStatusText(code), text) << code;
  }
}

// Each case fills a fresh record, then calls SendBody (or only SendHeaders).
TEST_F(ResponseInfoTest, BytesOnTheWire) {
  ZoneSetting zone(ZoneUtcPlus1);
  struct Case {
    const char* Name;
    std::function<void(TIdHTTPResponseInfo&)> Fill;
    bool HeadersOnly;
    std::string Expected;
  };
  const std::string page404 = "<HTML><BODY><B>404 Not Found</B></BODY></HTML>\r\n";
  const std::string realmPage = "<HTML><BODY><B>401 Unauthorized</B></BODY></HTML>";
  // The cases show a 401 status and WWW-Authenticate line from a realm, a page for the status when
  // no body is set, Content-Length only when a body was given, a stream sent from position 0, a
  // length set by the handler kept even when the body is shorter, no Content-Type line for an
  // empty type, and a fixed header order.
  const Case cases[] = {
      {"defaults", [](TIdHTTPResponseInfo&) {}, true,
       "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nServer: Quillet/1.0\r\n\r\n"},
      {"404 page",
       [](TIdHTTPResponseInfo& r) {
         r.SetCloseAfterResponse(false);
         r.SetStatusCode(404);
       },
       false,
       "HTTP/1.1 404 Not Found\r\nConnection: close\r\nContent-Type: text/html\r\n"
       "Server: Quillet/1.0\r\n\r\n" +
           page404},
      {"unknown code", [](TIdHTTPResponseInfo& r) { r.SetStatusCode(999); }, true,
       "HTTP/1.1 999 Unknown Response Code\r\nContent-Type: text/html\r\n"
       "Server: Quillet/1.0\r\n\r\n"},
      {"realm without body", [](TIdHTTPResponseInfo& r) { r.SetBasicRealm("x"); }, false,
       "HTTP/1.1 401 Unauthorized\r\nContent-Type: text/html\r\nServer: Quillet/1.0\r\n"
       "WWW-Authenticate: Basic realm=\"x\"\r\n\r\n" +
           realmPage},
      // The length follows the realm page that replaced the handler's body.
      {"realm with body",
       [](TIdHTTPResponseInfo& r) {
         r.SetBasicRealm("x");
         r.SetBodyText("secret");
       },
       false,
       "HTTP/1.1 401 Unauthorized\r\nContent-Type: text/html\r\nContent-Length: " +
           std::to_string(realmPage.size()) +
           "\r\nServer: Quillet/1.0\r\nWWW-Authenticate: Basic realm=\"x\"\r\n\r\n" + realmPage},
      {"stream from its beginning",
       [](TIdHTTPResponseInfo& r) {
         auto* stream = new TStringStream("0123456789");
         stream->SetPosition(5);
         r.SetBodyStream(stream);
       },
       false,
       "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 10\r\n"
       "Server: Quillet/1.0\r\n\r\n0123456789"},
      {"handler's length",
       [](TIdHTTPResponseInfo& r) {
         r.SetContentLength(10);
         r.SetBodyText("abc");
       },
       false,
       "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 10\r\n"
       "Server: Quillet/1.0\r\n\r\nabc"},
      {"dates and custom headers",
       [](TIdHTTPResponseInfo& r) {
         r.SetCloseAfterResponse(true);
         r.SetContentType("text/plain");
         r.SetBodyText("hi");
         r.SetLastModified(EncodeDate(2020, 1, 3));
         r.SetExpires(EncodeDate(2020, 1, 2));
         r.SetDate(EncodeDate(2020, 1, 1));
         r.SetCacheControl("no-cache");
         r.SetLocation("/elsewhere");
         r.CustomHeaders().Add("X-Custom: 1");
       },
       false,
       "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Type: text/plain\r\n"
       "Content-Length: 2\r\nCache-control: no-cache\r\n"
       "Date: Wed, 1 Jan 2020 00:00:00 +0100\r\nExpires: Thu, 2 Jan 2020 00:00:00 +0100\r\n"
       "X-Custom: 1\r\nServer: Quillet/1.0\r\nLocation: /elsewhere\r\n"
       "Last-Modified: Fri, 3 Jan 2020 00:00:00 +0100\r\n\r\nhi"},
      {"empty content type",
       [](TIdHTTPResponseInfo& r) {
         r.SetContentType("");
         r.SetCloseAfterResponse(false);
       },
       true, "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nServer: Quillet/1.0\r\n\r\n"},
  };
  for (const Case& c : cases) {
    auto* handler = new TRecordingIOHandler();
    FConn.SetIOHandler(handler);
    FConn.SetOwnsIOHandler(true);
    // Each case gets a new record on the connection, which now owns the new handler.
    TIdHTTPResponseInfo response(&FConn);
    c.Fill(response);
    if (c.HeadersOnly) {
      response.SendHeaders();
    } else {
      response.SendBody();
    }
    // The handler holds everything this record sent and nothing from earlier cases.
    EXPECT_EQ(handler->Sent(), c.Expected) << c.Name;
    // The status line and header block always leave in one send.
    EXPECT_EQ(handler->Sends().size(), c.HeadersOnly ? 1u : 2u) << c.Name;
  }
}

TEST_F(ResponseInfoTest, TextWinsOverAnOwnedStreamWhichIsFreed) {
  bool freed = false;
  {
    TIdHTTPResponseInfo response(&FConn);
    response.SetBodyText("abc");
    response.SetBodyStream(new TTrackedStream("0123456789", freed));
    // Text wins over the stream, and sending frees the owned stream and empties both body fields.
    response.SendBody();
    EXPECT_TRUE(freed);
    EXPECT_EQ(response.BodyStream(), nullptr);
    EXPECT_EQ(response.BodyText(), "");
  }
  // FHandler is still the connection's handler because this test never replaces it.
  const std::string sent = FHandler->Sent();
  EXPECT_NE(sent.find("Content-Length: 3\r\n"), std::string::npos);
  EXPECT_EQ(sent.substr(sent.size() - 7), "\r\n\r\nabc");

  // A stream the record does not own outlives it; owned ones die when replaced or with it.
  bool keptFreed = false;
  TTrackedStream kept("k", keptFreed);
  {
    TIdHTTPResponseInfo response(&FConn);
    // Ownership is turned off before the stream is handed over, so the record never deletes the
    // stack object.
    response.SetOwnsBodyStream(false);
    response.SetBodyStream(&kept);
  }
  EXPECT_FALSE(keptFreed);
  bool firstFreed = false;
  bool secondFreed = false;
  {
    TIdHTTPResponseInfo response(&FConn);
    response.SetBodyStream(new TTrackedStream("1", firstFreed));
    // Setting a second owned stream frees the first at once; the second dies with the record.
    response.SetBodyStream(new TTrackedStream("2", secondFreed));
    EXPECT_TRUE(firstFreed);
    EXPECT_FALSE(secondFreed);
  }
  EXPECT_TRUE(secondFreed);
}

TEST_F(ResponseInfoTest, TwoCookiesFollowTheHeaderLinesInOrder) {
  TIdHTTPResponseInfo response(&FConn);
  for (const char* name : {"a", "b"}) {
    TIdServerCookie* cookie = response.ResponseCookies().AddServerCookieItem();
    cookie->SetCookieKey(name);
    cookie->SetCookieValue("1");
  }
  response.SendHeaders();
  // Each cookie gets its own Set-Cookie line after the Server line, in the order added.
  EXPECT_EQ(FHandler->Sent(),
            "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nServer: Quillet/1.0\r\n"
            "Set-Cookie: " +
                response.ResponseCookies().CookieAt(0)->ServerCookieText() + "\r\nSet-Cookie: " +
                response.ResponseCookies().CookieAt(1)->ServerCookieText() + "\r\n\r\n");
  // Shows the second line is cookie b's, not a repeat of a's.
  EXPECT_EQ(response.ResponseCookies().CookieAt(1)->ServerCookieText().substr(0, 3), "b=1");
}

TEST_F(ResponseInfoTest, HeadersAreWrittenOnce) {
  TIdHTTPResponseInfo response(&FConn);
  response.SendHeaders();
  try {
    // The second call throws before anything is sent, so the send count stays at 1.
    response.SendHeaders();
    FAIL() << "no error";
  } catch (const EIdHTTPHeaderAlreadyWritten& e) {
    EXPECT_STREQ(e.what(), "Header has already been written.");
  }
  EXPECT_EQ(FHandler->Sends().size(), 1u);
  // SendBody after SendHeaders writes only the page.
  response.SendBody();
  // The automatic page for 200 ends with CRLF.
  EXPECT_EQ(FHandler->Sends().back(), "<HTML><BODY><B>200 OK</B></BODY></HTML>\r\n");
}

TEST_F(ResponseInfoTest, AFailedHeaderSendLeavesHeadersSentAndTheBufferClosed) {
  // The first send fails with a reset; the headers still count as sent, so a later SendHeaders
  // would throw, and the connection's output buffer is gone.
  FHandler->AddSendError(ECONNRESET);
  TIdHTTPResponseInfo response(&FConn);
  EXPECT_ANY_THROW(response.SendHeaders());
  EXPECT_TRUE(response.HeadersSent());
  EXPECT_EQ(FConn.OutputBuffer(), nullptr);
}

// The header block is marked "more follows" exactly when at least one body byte is
// written right after it; otherwise a response could sit in the kernel.
TEST_F(ResponseInfoTest, MoreFollowsOnlyWhenBodyBytesFollow) {
  struct Case {
    const char* Name;
    std::function<void(TIdHTTPResponseInfo&)> Act;
    // The sends marked more-follows; {0} means the header block alone, empty means none.
    std::vector<int> More;
  };
  const Case cases[] = {
      {"text body",
       [](TIdHTTPResponseInfo& r) {
         r.SetBodyText("abc");
         r.SendBody();
       },
       {0}},
      {"automatic page", [](TIdHTTPResponseInfo& r) { r.SendBody(); }, {0}},
      {"stream body",
       [](TIdHTTPResponseInfo& r) {
         r.SetBodyStream(new TStringStream("x"));
         r.SendBody();
       },
       {0}},
      {"empty stream",
       [](TIdHTTPResponseInfo& r) {
         // An empty stream writes no body bytes, so the header block is not marked.
         r.SetBodyStream(new TStringStream(""));
         r.SendBody();
       },
       {}},
      {"headers alone",
       [](TIdHTTPResponseInfo& r) {
         r.SetBodyText("abc");
         r.SendHeaders();
       },
       {}},
  };
  for (const Case& c : cases) {
    auto* handler = new TRecordingIOHandler();
    FConn.SetIOHandler(handler);
    FConn.SetOwnsIOHandler(true);
    TIdHTTPResponseInfo response(&FConn);
    c.Act(response);
    EXPECT_EQ(handler->MoreSends(), c.More) << c.Name;
  }
}

// Every "&" ends an item, so leading, trailing and doubled separators give empty items; "%41" and
// "+" are decoded, and the string built with length 8 keeps its NUL, where decoding stops.
TEST(RequestInfoTest, DecodeParameters) {
  struct Case {
    std::string Text;
    std::vector<std::string> Items;
  } cases[] = {
      {"x=%41&y=b+c", {"x=A", "y=b c"}},      {"&", {"", ""}},       {"", {}},
      {"a=1&&b=2", {"a=1", "", "b=2"}},       {"a=1&", {"a=1", ""}}, {"&a", {"", "a"}},
      {std::string("a=1\0&b=2", 8), {"a=1"}},
  };
  for (const Case& c : cases) {
    TIdHTTPRequestInfo request;
    // "stale" must be gone afterwards, so decoding replaces the list instead of adding to it.
    request.Parameters().Add("stale");
    request.DecodeParameters(c.Text);
    std::vector<std::string> items;
    for (int i = 0; i < request.Parameters().Count(); ++i) {
      items.push_back(request.Parameters().Strings(i));
    }
    EXPECT_EQ(items, c.Items) << c.Text;
  }
}

} // namespace
} // namespace quillet
