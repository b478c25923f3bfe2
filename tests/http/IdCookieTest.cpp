/*
 * Tests cookie parsing, header text, the link between expiry and max-age, host matching, the
 * cookie collections and the lock-guarded domain index. SecondsOff measures how far a date text
 * lies from now plus an offset, giving tolerance to values derived from the clock. ZoneSetting
 * fixes the local zone inside a test so date texts come out the same each run. Cookies made with a
 * null owner stand alone, while those created through a collection belong to it and leave it when
 * deleted.
 */
#include "http/IdCookie.h"
#include "platform/DateTime.h"
#include "platform/Exception.h"
#include "platform/ZoneSetting.h"
#include "protocol/IdDateTime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <random>
#include <thread>

namespace quillet {
namespace {

// Seconds between a date text's time and now plus AOffsetSeconds (local time).
double SecondsOff(const std::string& AText, double AOffsetSeconds) {
  // Date values count in days, so the difference times SecsPerDay is seconds; the absolute value
  // accepts drift either side of the target.
  return std::fabs((ParseInternetDate(AText) - Now()) * SecsPerDay - AOffsetSeconds);
}

TEST(IdCookie, ParseTable) {
  ZoneSetting zone(ZoneUtcPlus1);
  // The cases show that attribute names match regardless of case, a quoted path loses its quotes
  // while an unclosed quote leaves it empty, secure counts only without a value, only the first
  // "=" splits key from value, spaces around an attribute's "=" stop it being recognised, and text
  // with no "=" becomes the value with an empty key.
  const struct {
    const char* text;
    const char* key;
    const char* value;
    const char* path;
    bool secure;
    const char* domain;
  } cases[] = {
      {"a=1", "a", "1", "", false, ""},
      {"a=1; Path=/x; Secure", "a", "1", "/x", true, ""},
      {"a=1; path=\"/x\"", "a", "1", "/x", false, ""},
      {"a=1; path=\"", "a", "1", "", false, ""},
      {"a=1; secure=yes", "a", "1", "", false, ""},
      {"a=b=c", "a", "b=c", "", false, ""},
      {"a=1; domain=.Example.com;", "a", "1", "", false, ".Example.com"},
      {" a=1 ;  PATH = /y", "a", "1", "", false, ""},
      // Without ";" the text is read line by line.
      {"a=1\r\npath=/l\r\nsecure", "a", "1", "/l", true, ""},
      {";", "", "", "", false, ""},
      {"novalue", "", "novalue", "", false, ""},
  };
  // No case sets max-age, so it stays -1 throughout, and LastCookieText keeps the raw input.
  for (const auto& c : cases) {
    TIdCookieRFC2109 cookie(nullptr);
    cookie.ParseCookieText(c.text);
    EXPECT_EQ(cookie.CookieKey(), c.key) << c.text;
    EXPECT_EQ(cookie.CookieValue(), c.value) << c.text;
    EXPECT_EQ(cookie.PathAttr(), c.path) << c.text;
    EXPECT_EQ(cookie.SecureFlag(), c.secure) << c.text;
    EXPECT_EQ(cookie.DomainAttr(), c.domain) << c.text;
    EXPECT_EQ(cookie.MaxAgeSeconds(), -1) << c.text;
    EXPECT_EQ(cookie.LastCookieText(), c.text);
  }
}

TEST(IdCookie, SameTextParsedTwiceChangesNothing) {
  TIdCookieRFC2109 cookie(nullptr);
  cookie.ParseCookieText("a=1; path=/x");
  cookie.SetCookieValue("changed");
  // The same text as the last parse is skipped, so the value set in between survives.
  cookie.ParseCookieText("a=1; path=/x");
  EXPECT_EQ(cookie.CookieValue(), "changed");
  // A different text, even an empty one, parses again.
  cookie.ParseCookieText("");
  EXPECT_EQ(cookie.CookieKey(), "");
  EXPECT_EQ(cookie.CookieValue(), "");
  EXPECT_EQ(cookie.PathAttr(), "");
}

TEST(IdCookie, HeaderTextAttributeOrder) {
  TIdNetscapeCookie netscape(nullptr);
  netscape.ParseCookieText("n=v; secure; domain=.d.org; expires=Tue, 2-Jan-2007 13:05:09 GMT; "
                           "path=/p");
  // Attributes are written in a fixed order, path, expires, domain, secure, whatever order they
  // were parsed in.
  EXPECT_EQ(netscape.CookieHeaderText(),
            "n=v; path=/p; expires=Tue, 2-Jan-2007 13:05:09 GMT; domain=.d.org; secure");
  EXPECT_EQ(netscape.ServerCookieText(), netscape.CookieHeaderText());
  // OmitExpires drops only the expires attribute.
  netscape.SetOmitExpires(true);
  EXPECT_EQ(netscape.CookieHeaderText(), "n=v; path=/p; domain=.d.org; secure");

  TIdCookieRFC2109 rfc(nullptr);
  rfc.SetCookieKey("n");
  rfc.SetCookieValue("v");
  rfc.SetPathAttr("/p");
  rfc.SetSecureFlag(true);
  rfc.SetMaxAgeSeconds(0);
  rfc.SetCommentAttr("c");
  rfc.SetVersionAttr("1");
  // Max-age 0 is written, whereas the default -1 is left out, as the cases with "a=1" alone show.
  EXPECT_EQ(rfc.CookieHeaderText(), "n=v; path=/p; secure; max-age=0; comment=c; version=1");

  // An empty value drops the name=value pair; the client form keeps both.
  TIdCookieRFC2109 empty(nullptr);
  empty.ParseCookieText("a=; path=/");
  EXPECT_EQ(empty.CookieHeaderText(), "path=/");
  EXPECT_EQ(empty.ClientCookieText(), "a=");
}

TEST(IdCookie, Rfc2109ExpiryAndMaxAge) {
  ZoneSetting zone(ZoneUtcPlus1);
  TIdCookieRFC2109 byMaxAge(nullptr);
  // Max-age 60 becomes an expires about a minute from now, written with the local +0100 offset;
  // reading it back may give 59 if a second passes.
  byMaxAge.ParseCookieText("a=1; max-age=60");
  EXPECT_FALSE(byMaxAge.OmitExpires());
  EXPECT_LT(SecondsOff(byMaxAge.ExpiresAttr(), 60), 3) << byMaxAge.ExpiresAttr();
  EXPECT_TRUE(byMaxAge.ExpiresAttr().ends_with(" +0100")) << byMaxAge.ExpiresAttr();
  EXPECT_TRUE(byMaxAge.MaxAgeSeconds() == 60 || byMaxAge.MaxAgeSeconds() == 59);
  // The header carries the derived expires, not the max-age.
  EXPECT_EQ(byMaxAge.CookieHeaderText(), "a=1; expires=" + byMaxAge.ExpiresAttr());

  TIdCookieRFC2109 byExpires(nullptr);
  byExpires.ParseCookieText("a=1; expires=Tue, 2-Jan-2007 13:05:09 GMT");
  // An explicit expires sets OmitExpires and leaves max-age at -1, so the header carries neither.
  EXPECT_TRUE(byExpires.OmitExpires());
  EXPECT_EQ(byExpires.MaxAgeSeconds(), -1);
  EXPECT_EQ(byExpires.CookieHeaderText(), "a=1");

  // Setting an expiry derives the max-age: negative for a past date.
  byExpires.SetExpiresText("Tue, 2-Jan-2007 13:05:09 GMT");
  // The 2007 date lies more than fifteen years back, well past 500,000,000 seconds.
  EXPECT_LT(byExpires.MaxAgeSeconds(), -500'000'000);
  // 120 / SecsPerDay turns two minutes into a fraction of a day.
  byExpires.SetExpiresText(FormatInternetDate(Now() + 120 / SecsPerDay));
  EXPECT_NEAR(static_cast<double>(byExpires.MaxAgeSeconds()), 120, 2);

  TIdCookieRFC2109 notNumber(nullptr);
  // A max-age that is not a number is ignored, leaving -1 and no expiry text.
  notNumber.ParseCookieText("a=1; max-age=soon");
  EXPECT_EQ(notNumber.MaxAgeSeconds(), -1);
  EXPECT_EQ(notNumber.CookieHeaderText(), "a=1");
}

TEST(IdCookie, ServerCookieWritesGmtExpiry) {
  const TDateTime at = EncodeDate(2007, 1, 2) + EncodeTime(12, 5, 9, 0);
  // The added hour shows as 13:05:09; the day is not padded and the month is abbreviated.
  EXPECT_EQ(FormatCookieExpires(at + 3600 / SecsPerDay), "Tue, 2-Jan-2007 13:05:09 GMT");
  EXPECT_EQ(FormatCookieExpires(EncodeDate(2024, 12, 31) + EncodeTime(23, 59, 59, 0)),
            "Tue, 31-Dec-2024 23:59:59 GMT");

  // Repeated under a plain UTC+1 zone and one with summer time in force all year, so the
  // conversion to GMT is checked with and without a daylight offset.
  for (const char* zoneName : {ZoneUtcPlus1, ZoneSummerAllYear}) {
    ZoneSetting zone(zoneName);
    TIdServerCookies cookies;
    TIdServerCookie* session = cookies.AddServerCookieItem();
    session->SetCookieKey("IDHTTPSESSIONID");
    session->SetCookieValue("X");
    session->SetPathAttr("/");
    // Max-age -1 writes no expiry at all.
    session->SetMaxAgeSeconds(-1);
    EXPECT_EQ("Set-Cookie: " + cookies.CookieAt(0)->ServerCookieText(),
              "Set-Cookie: IDHTTPSESSIONID=X; path=/");

    TIdServerCookie* timed = cookies.AddServerCookieItem();
    timed->SetCookieKey("a");
    timed->SetCookieValue("1");
    timed->SetMaxAgeSeconds(3600);
    const std::string text = timed->ServerCookieText();
    EXPECT_EQ(text, "a=1; expires=" + timed->ExpiresAttr());
    EXPECT_TRUE(text.ends_with(" GMT")) << text;
    // The GMT text read back as local time lies an hour ahead.
    EXPECT_LT(SecondsOff(timed->ExpiresAttr(), 3600), 3) << zoneName << " " << text;
  }
}

// A leading dot matches hosts ending in the rest, including that dotted form itself; an IP address
// matches only in full, and an empty domain matches nothing.
TEST(IdCookie, MatchesHostTable) {
  const struct {
    const char* domain;
    const char* host;
    bool matches;
  } cases[] = {
      {"10.0.0.1", "10.0.0.1", true},
      {".0.0.1", "10.0.0.1", false},
      {".example.com", "www.example.com", true},
      {".EXAMPLE.com", "www.example.com", false},
      {"www.example.com", "www.example.com", true},
      {"WWW.example.com", "www.example.com", false},
      {".example.com", ".Example.COM", true},
      {"", "localhost", false},
  };
  for (const auto& c : cases) {
    TIdNetscapeCookie cookie(nullptr);
    cookie.SetDomainAttr(c.domain);
    EXPECT_EQ(cookie.MatchesHost(c.host), c.matches) << c.domain << " / " << c.host;
  }
}

TEST(IdCookie, CollectionOperations) {
  TIdServerCookies cookies;
  // The pieces of the request header "a=1;;b=2", as the request cycle hands them over.
  for (const char* piece : {"a=1", "", "IDHTTPSESSIONID=s1", "idhttpsessionid=s2"}) {
    // Every piece becomes a cookie, even the empty one, which has an empty key and writes no
    // header text.
    cookies.AddCookieFromText(piece);
  }
  ASSERT_EQ(cookies.Count(), 4);
  EXPECT_EQ(cookies.CookieAt(1)->CookieKey(), "");
  EXPECT_EQ(cookies.CookieAt(1)->CookieHeaderText(), "");
  // The search starts at the given index, ignores the key's case and returns -1 when no match
  // remains or the start lies past the end.
  EXPECT_EQ(cookies.FindCookieIndex(0, "idhttpsessionid"), 2);
  EXPECT_EQ(cookies.FindCookieIndex(3, "IDHTTPSESSIONID"), 3);
  EXPECT_EQ(cookies.FindCookieIndex(4, "a"), -1);
  EXPECT_EQ(cookies.FindCookieIndex(1, "a"), -1);

  // An item of another class is not handed out as an RFC 2109 cookie.
  new TIdNetscapeCookie(&cookies);
  // The wrong class throws EInvalidCast; an index past the end throws EListError.
  EXPECT_THROW(cookies.CookieAt(4), EInvalidCast);
  EXPECT_THROW(cookies.CookieAt(5), EListError);

  // Assign copies an RFC 2109 source through its text and ignores other classes.
  TIdCookieRFC2109 copy(nullptr);
  TIdCookieRFC2109 source(nullptr);
  source.ParseCookieText("k=v; path=/p; comment=c");
  copy.Assign(source);
  EXPECT_EQ(copy.CookieHeaderText(), "k=v; path=/p; comment=c");
  // The source had no expires, so the copy does not omit one either.
  EXPECT_FALSE(copy.OmitExpires());
  // The Netscape item leaves the copy unchanged.
  copy.Assign(*cookies.Items(4));
  EXPECT_EQ(copy.CookieKey(), "k");

  // Deleting a cookie removes it from its collection, so the count drops from 5 to 4 and later
  // indexes move down by one.
  delete cookies.CookieAt(0);
  EXPECT_EQ(cookies.Count(), 4);
  EXPECT_EQ(cookies.FindCookieIndex(0, "IDHTTPSESSIONID"), 1);
}

TEST(IdCookie, DestroyedCookieLeavesDomainIndexUnderLock) {
  TIdCookies cookies;
  for (int i = 0; i < 100; ++i) {
    TIdCookieRFC2109* cookie = cookies.AddCookieFromText("c" + std::to_string(i) + "=v");
    cookie->SetDomainAttr(".Example.com");
  }
  {
    // The index is filled by hand under the write lock, with names and domain cased differently
    // from the cookies, so removing a cookie must find its entry regardless of case.
    TIdCookieList& index = cookies.LockDomainIndex(iaWrite);
    auto* names = new TStringList;
    for (int i = 0; i < 100; ++i) {
      names->Add("C" + std::to_string(i));
    }
    index.AddObject(".example.COM", names);
    // A domain entry that no cookie belongs to.
    index.AddObject(".other.com", new TStringList);
    cookies.UnlockDomainIndex(iaWrite);
  }

  std::atomic<bool> done = false;
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&] {
      // Each reader holds the read lock only while counting, and checks that the list never grows
      // between reads.
      int previous = 100;
      while (!done) {
        TIdCookieList& index = cookies.LockDomainIndex(iaRead);
        const int count = static_cast<TStringList*>(index.Objects(0))->Count();
        cookies.UnlockDomainIndex(iaRead);
        EXPECT_LE(count, previous);
        previous = count;
      }
    });
  }
  // Deletes every cookie but the last, c99, while the readers run.
  while (cookies.Count() > 1) {
    delete cookies.Items(0);
  }
  done = true;
  for (std::thread& reader : readers) {
    reader.join();
  }
  TIdCookieList& index = cookies.LockDomainIndex(iaRead);
  const auto* names = static_cast<TStringList*>(index.Objects(0));
  // Only c99 is still listed, under the upper-cased name given to the index.
  ASSERT_EQ(names->Count(), 1);
  EXPECT_EQ(names->Strings(0), "C99");
  cookies.UnlockDomainIndex(iaRead);
}

TEST(IdCookie, RandomBytesNeverCrash) {
  ZoneSetting zone(ZoneUtcPlus1);
  // The fixed seed repeats the same texts each run; about one character in eight is an arbitrary
  // byte.
  std::mt19937 random(26);
  const char alphabet[] = "=;\"\r\n ,-:aZ0923PATHpathEXPIRESmax-AGEsecureDomainGMTJanTue";
  std::string text;
  TIdServerCookies cookies;
  for (int round = 0; round < 2000; ++round) {
    text.resize(random() % 80);
    for (char& c : text) {
      c = random() % 8 == 0 ? static_cast<char>(random())
                            : alphabet[random() % (sizeof(alphabet) - 1)];
    }
    // Each text passes through parsing, header output, host matching, expiry setting and server
    // output; only completion without a crash is checked.
    TIdCookieRFC2109* cookie = cookies.AddCookieFromText(text);
    cookie->CookieHeaderText();
    cookie->MatchesHost(text);
    cookie->SetExpiresText(text);
    TIdServerCookie* server = cookies.AddServerCookieItem();
    server->ParseCookieText(text);
    server->ServerCookieText();
    // Clearing keeps the collection from growing past about fifty items.
    if (cookies.Count() > 50) {
      cookies.Clear();
    }
  }
}

} // namespace
} // namespace quillet
