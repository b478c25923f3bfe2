/*
 * Tests how the request, entity and response header records turn a raw header block into typed
 * fields, and how they build header lines back out of those fields. ParseRequest loads the text
 * into HeaderLines and then runs ParseHeaders. The tests check the defaults before any parse,
 * number and date conversion, Range and Content-Range reading, and case-insensitive lookups that
 * take the first match and join continuation lines. They also check the fixed build order,
 * ResetHeaders and Assign. Tests that convert dates set ZoneUtcPlus1 so that local-time results
 * are the same on every machine.
 */
#include "http/IdHTTPHeaderInfo.h"

#include "platform/Exception.h"
#include "platform/ZoneSetting.h"
#include "protocol/IdCoderMIME.h"
#include "protocol/IdDateTime.h"

#include "platform/ListLines.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace quillet {
namespace {

// The text must be in HeaderLines before ParseHeaders runs, because ParseHeaders reads from there.
// SetText replaces any earlier block, so reusing one record reparses from scratch.
void ParseRequest(TIdRequestHeaderInfo& VInfo, std::string_view AHeaderBlock) {
  VInfo.HeaderLines().SetText(AHeaderBlock);
  VInfo.ParseHeaders();
}

// The constructor sets Accept and UserAgent, but parsing overwrites them with what the block
// holds, which is empty when the header is absent.
TEST(RequestHeaderInfoTest, AbsentHeadersGiveEmptyValuesNotTheDefaults) {
  TIdRequestHeaderInfo info;
  EXPECT_EQ(info.Accept(), "text/html, */*");
  EXPECT_EQ(info.UserAgent(), "Mozilla/3.0 (compatible; Quillet Library)");
  ParseRequest(info, "");
  EXPECT_EQ(info.Accept(), "");
  EXPECT_EQ(info.UserAgent(), "");
  EXPECT_EQ(info.Host(), "");
  EXPECT_EQ(info.ContentType(), "");
  // A missing Content-Length gives -1 with LengthGiven false, and missing dates give 0.
  EXPECT_EQ(info.ContentLength(), -1);
  EXPECT_FALSE(info.LengthGiven());
  EXPECT_EQ(info.Date(), 0);
  EXPECT_EQ(info.LastModified(), 0);
  EXPECT_EQ(info.Expires(), 0);
}

// Surrounding spaces are trimmed, and "4x" and an int-overflowing value are rejected as -1 and not
// given. "-5" keeps its value but counts as not given. "$10" is expected to read as 16.
TEST(RequestHeaderInfoTest, ContentLengthValues) {
  struct Case {
    const char* Value;
    int Length;
    bool Given;
  } cases[] = {{" 42 ", 42, true}, {"0", 0, true},    {"4x", -1, false},
               {"-5", -5, false},  {"$10", 16, true}, {"99999999999", -1, false}};
  for (const Case& c : cases) {
    TIdRequestHeaderInfo info;
    ParseRequest(info, std::string("content-length: ") + c.Value);
    EXPECT_EQ(info.ContentLength(), c.Length) << c.Value;
    EXPECT_EQ(info.LengthGiven(), c.Given) << c.Value;
  }
}

// An open end leaves End at 0, and a suffix "-500" puts 500 in End with Start 0. A list of ranges
// and non-numeric bounds both leave 0 and 0.
TEST(RequestHeaderInfoTest, RangeValues) {
  struct Case {
    const char* Value;
    std::uint32_t Start;
    std::uint32_t End;
  } cases[] = {{"bytes=100-200", 100, 200},
               {"bytes=100-", 100, 0},
               {"bytes=-500", 0, 500},
               {"bytes=0-1,5-6", 0, 0},
               {"bytes=x-y", 0, 0}};
  for (const Case& c : cases) {
    TIdRequestHeaderInfo info;
    ParseRequest(info, std::string("Range: ") + c.Value);
    EXPECT_EQ(info.ContentRangeStart(), c.Start) << c.Value;
    EXPECT_EQ(info.ContentRangeEnd(), c.End) << c.Value;
  }
}

TEST(RequestHeaderInfoTest, LookupsIgnoreCaseTakeTheFirstAndJoinContinuations) {
  TIdRequestHeaderInfo info;
  // "HOST" matches Host case-insensitively, and the second Host line is ignored. The tab-led line
  // continues User-Agent, joined with one space.
  ParseRequest(info, "HOST: one\r\nHost: two\r\nUser-Agent: long\r\n\tname\r\n"
                     "Content-Type: text/plain\r\nPragma: no-cache\r\nConnection: close");
  EXPECT_EQ(info.Host(), "one");
  EXPECT_EQ(info.UserAgent(), "long name");
  EXPECT_EQ(info.ContentType(), "text/plain");
  EXPECT_EQ(info.Pragma(), "no-cache");
  EXPECT_EQ(info.Connection(), "close");
}

TEST(RequestHeaderInfoTest, ExpiresAsSecondsFromNowOrAsDate) {
  ZoneSetting zone(ZoneUtcPlus1);
  // TDateTime counts days, so one second is 1/SecsPerDay. For example, 3600 seconds is 3600/86400
  // = 0.0417 of a day.
  const double second = 1.0 / SecsPerDay;
  {
    TIdRequestHeaderInfo info;
    const TDateTime before = Now();
    // A plain number is read as seconds from now, so the expected value is the time taken before
    // the parse plus the offset, allowed 5 seconds of drift.
    ParseRequest(info, "Expires: 3600");
    EXPECT_NEAR(info.Expires(), before + 3600 * second, 5 * second);
    // Parsing again into the same record replaces the earlier value, so "0" gives about now rather
    // than adding to the earlier one.
    ParseRequest(info, "Expires: 0");
    EXPECT_NEAR(info.Expires(), before, 5 * second);
    // "-1" gives 0, the same as an absent header.
    ParseRequest(info, "Expires: -1");
    EXPECT_EQ(info.Expires(), 0);
  }
  {
    TIdRequestHeaderInfo info;
    ParseRequest(info, "Expires: Sun, 06 Nov 1994 08:49:37 GMT\r\n"
                       "Date: Sun, 06 Nov 1994 08:49:37 GMT\r\n"
                       "Last-Modified: garbage");
    // Local time one hour ahead of GMT.
    EXPECT_NEAR(info.Expires(), EncodeDate(1994, 11, 6) + EncodeTime(9, 49, 37, 0), second);
    // Date goes through the same GMT-to-local conversion as Expires.
    EXPECT_EQ(info.Date(), info.Expires());
    // An unreadable Last-Modified leaves 0 instead of throwing.
    EXPECT_EQ(info.LastModified(), 0);
  }
  // Unlike 3600, 0 and -1, these numbers make ParseHeaders throw EConvertError.
  for (const char* bad : {"86400", "-2"}) {
    TIdRequestHeaderInfo info;
    EXPECT_THROW(ParseRequest(info, std::string("Expires: ") + bad), EConvertError) << bad;
  }
}

TEST(EntityHeaderInfoTest, BuildHeadersWritesTheFixedOrderAndAppendsCustomLines) {
  ZoneSetting zone(ZoneUtcPlus1);
  TIdEntityHeaderInfo info;
  info.HeaderLines().Add("Stale: line");
  info.SetPragma("no-cache");
  info.SetExpires(EncodeDate(2020, 1, 2) + EncodeTime(3, 4, 5, 0));
  info.SetDate(EncodeDate(2020, 1, 1));
  info.SetCacheControl("no-store");
  info.SetContentLength(0);
  info.SetContentType("text/plain");
  info.SetContentLanguage("en");
  info.SetContentEncoding("gzip");
  info.SetContentVersion("1");
  info.SetConnection("close");
  info.CustomHeaders().Add("X-One: 1");
  info.CustomHeaders().Add("Pragma: custom");
  info.BuildHeaders();
  EXPECT_EQ(Lines(info.HeaderLines()),
            (std::vector<std::string>{
                "Connection: close", "Content-Version: 1", "Content-Encoding: gzip",
                "Content-Language: en", "Content-Type: text/plain", "Content-Length: 0",
                "Cache-control: no-store", "Date: Wed, 1 Jan 2020 00:00:00 +0100",
                "Expires: Thu, 2 Jan 2020 03:04:05 +0100", "Pragma: no-cache", "X-One: 1",
                "Pragma: custom"}));

  // With an empty content type, a default record builds no lines at all.
  TIdEntityHeaderInfo empty;
  empty.SetContentType("");
  empty.BuildHeaders();
  EXPECT_TRUE(empty.HeaderLines().Empty());
}

TEST(EntityHeaderInfoTest, ResetKeepsLengthGivenCacheControlPragmaAndCustomHeaders) {
  TIdResponseHeaderInfo info;
  info.SetContentLength(7);
  info.SetCacheControl("c");
  info.SetPragma("p");
  info.SetLocation("/l");
  info.SetServer("s");
  info.CustomHeaders().Add("X: y");
  info.SetContentType("");
  info.HeaderLines().Add("A: b");
  info.ResetHeaders();
  EXPECT_EQ(info.ContentLength(), -1);
  EXPECT_TRUE(info.LengthGiven());
  EXPECT_EQ(info.ContentType(), "text/html");
  EXPECT_EQ(info.CacheControl(), "c");
  EXPECT_EQ(info.Pragma(), "p");
  EXPECT_EQ(info.CustomHeaders().Count(), 1);
  EXPECT_EQ(info.Location(), "");
  EXPECT_EQ(info.Server(), "");
  EXPECT_TRUE(info.HeaderLines().Empty());
}

TEST(EntityHeaderInfoTest, AssignCopiesTheEntityPartOrOnlyTheRequestPart) {
  TIdRequestHeaderInfo source;
  source.SetContentType("text/plain");
  source.SetContentLength(3);
  source.SetCacheControl("c");
  source.SetConnection("close");
  source.SetAccept("a");
  source.SetUsername("u");
  source.SetBasicAuthentication(true);
  source.HeaderLines().Add("H: v");

  // Into a response record, Assign copies content type, length and the header lines. LengthGiven,
  // CacheControl and Connection keep the target's own values.
  TIdResponseHeaderInfo entity;
  entity.Assign(source);
  EXPECT_EQ(entity.ContentType(), "text/plain");
  EXPECT_EQ(entity.ContentLength(), 3);
  EXPECT_FALSE(entity.LengthGiven());
  EXPECT_EQ(entity.CacheControl(), "");
  EXPECT_EQ(entity.Connection(), "");
  EXPECT_EQ(Lines(entity.HeaderLines()), std::vector<std::string>{"H: v"});

  // Into a request record, Assign copies request fields such as Accept and credentials. Content
  // type stays at the target's default, and HeaderLines stays empty.
  TIdRequestHeaderInfo request;
  request.Assign(source);
  EXPECT_EQ(request.Accept(), "a");
  EXPECT_EQ(request.Username(), "u");
  EXPECT_TRUE(request.BasicAuthentication());
  EXPECT_EQ(request.ContentType(), "text/html");
  EXPECT_TRUE(request.HeaderLines().Empty());
}

// Client headers come in the order Host, Accept, User-Agent, Range, Authorization, and an empty
// content type is left out. A start without an end gives the open form "bytes=100-". The user and
// password are joined by one colon and MIME-encoded, with the password's own colon kept.
TEST(RequestHeaderInfoTest, ClientBuildHeadersWithRangeAndBasicCredentials) {
  TIdRequestHeaderInfo info;
  info.SetContentType("");
  info.SetHost("example.org");
  info.SetContentRangeStart(100);
  info.SetBasicAuthentication(true);
  info.SetUsername("user");
  info.SetPassword("pa:ss");
  info.BuildHeaders();
  EXPECT_EQ(
      Lines(info.HeaderLines()),
      (std::vector<std::string>{
          "Host: example.org", "Accept: text/html, */*",
          "User-Agent: Mozilla/3.0 (compatible; Quillet Library)", "Range: bytes=100-",
          "Authorization: Basic " + TIdEncoder::EncodeTextOnce<TIdEncoderMIME>("user:pa:ss")}));
  // Building Basic credentials also leaves an authenticator object on the record.
  ASSERT_NE(info.ClientAuthenticator(), nullptr);

  info.SetContentRangeEnd(200);
  // A second build replaces the Range line rather than adding another one.
  info.BuildHeaders();
  EXPECT_EQ(info.HeaderLines().HeaderValue("Range"), "bytes=100-200");
}

// Response parsing reads "bytes 10-20/100" into start 10 and end 20. It collects every
// WWW-Authenticate value in order, whatever the case of the header name, and keeps
// Proxy-Authenticate values separately.
TEST(ResponseHeaderInfoTest, ClientParseHeadersReadsRangesAndChallenges) {
  TIdResponseHeaderInfo info;
  info.HeaderLines().SetText("Location: /next\r\nServer: s\r\nContent-Range: bytes 10-20/100\r\n"
                             "WWW-Authenticate: Basic realm=\"a\"\r\n"
                             "www-authenticate: Digest x\r\nProxy-Authenticate: Basic\r\n"
                             "Content-Length: 11");
  info.ParseHeaders();
  EXPECT_EQ(info.Location(), "/next");
  EXPECT_EQ(info.Server(), "s");
  EXPECT_EQ(info.ContentRangeStart(), 10u);
  EXPECT_EQ(info.ContentRangeEnd(), 20u);
  EXPECT_EQ(Lines(info.WWWAuthenticate()),
            (std::vector<std::string>{"Basic realm=\"a\"", "Digest x"}));
  EXPECT_EQ(Lines(info.ProxyAuthenticate()), std::vector<std::string>{"Basic"});
  EXPECT_EQ(info.ContentLength(), 11);

  // A non-numeric Content-Range throws, whereas a bad request Range only leaves zeros.
  info.HeaderLines().SetText("Content-Range: bytes x-1/2");
  EXPECT_THROW(info.ParseHeaders(), EConvertError);
}

} // namespace
} // namespace quillet
