/*
 * Tests how a URI is split into parts and how percent escapes are decoded. A table fixes each part
 * for relative and backslash paths, full URLs with user, password, port, parameters and bookmark,
 * and odd inputs. Parsing again must clear every part, decoding is checked on malformed escapes,
 * and a random sweep checks that neither call raises.
 */
#include "protocol/IdURI.h"

#include <gtest/gtest.h>

#include <random>

namespace quillet {
namespace {

TEST(IdURI, ParseUriTable) {
  struct Case {
    const char* uri;
    const char *protocol, *user, *password, *host, *port, *path, *document, *params, *bookmark;
  };
  // Backslashes become slashes, and = starts the parameters just as ? does. Without a scheme, #
  // stays in the document unless a ? came first; with a scheme it starts the bookmark. An empty
  // user drops the password too.
  const Case cases[] = {
      {"/dir/page.html", "", "", "", "", "", "/dir/", "page.html", "", ""},
      {"/a=b", "", "", "", "", "", "/", "a", "=b", ""},
      {"/index.html#top", "", "", "", "", "", "/", "index.html#top", "", ""},
      {"\\dir\\x.html", "", "", "", "", "", "/dir/", "x.html", "", ""},
      {"http://host:8080/dir/x.html?x=1#top", "http", "", "", "host", "8080", "/dir/", "x.html",
       "?x=1", "top"},
      {"http://host", "http", "", "", "host", "", "/", "", "", ""},
      {"http://guest@host/", "http", "guest", "", "host", "", "/", "", "", ""},
      {"ftp://me:pw@host:21/a/b/c.txt#frag", "ftp", "me", "pw", "host", "21", "/a/b/", "c.txt", "",
       "frag"},
      {"http://:pw@host/", "http", "", "", "host", "", "/", "", "", ""},
      {"/q?a=/b#x", "", "", "", "", "", "/", "q", "?a=/b", "x"},
      {"page", "", "", "", "", "", "", "page", "", ""},
      {"://", "", "", "", "", "", "/", "", "", ""},
  };
  for (const Case& c : cases) {
    const TIdURI uri(c.uri);
    SCOPED_TRACE(c.uri);
    EXPECT_EQ(uri.ProtocolPart(), c.protocol);
    EXPECT_EQ(uri.UserPart(), c.user);
    EXPECT_EQ(uri.PasswordPart(), c.password);
    EXPECT_EQ(uri.HostPart(), c.host);
    EXPECT_EQ(uri.PortPart(), c.port);
    EXPECT_EQ(uri.PathPart(), c.path);
    EXPECT_EQ(uri.DocumentPart(), c.document);
    EXPECT_EQ(uri.ParamsPart(), c.params);
    EXPECT_EQ(uri.BookmarkPart(), c.bookmark);
  }
}

TEST(IdURI, ParsingAgainClearsEveryPart) {
  TIdURI uri("http://u:p@host:1/d/x?y#z");
  EXPECT_EQ(uri.WholeUri(), "http://u:p@host:1/d/x?y#z");
  // The new text has no scheme, so every earlier part must be cleared, and WholeUri shows the
  // backslash turned into a slash.
  uri.ParseUri("\\plain");
  EXPECT_EQ(uri.WholeUri(), "/plain");
  for (const std::string* part :
       {&uri.ProtocolPart(), &uri.UserPart(), &uri.PasswordPart(), &uri.HostPart(), &uri.PortPart(),
        &uri.ParamsPart(), &uri.BookmarkPart()}) {
    EXPECT_EQ(*part, "");
  }
  EXPECT_EQ(uri.PathPart() + uri.DocumentPart(), "/plain");
}

TEST(IdURI, PercentDecodeTable) {
  // + becomes a space. A % takes the next two characters, or fewer at the end: valid hex gives
  // that byte, while a bad escape or a zero byte gives nothing, so %%41 leaves only 1.
  const std::pair<std::string, std::string> cases[] = {
      {"a+b%2Bc", "a b+c"}, {"%41%42", "AB"}, {"%e4", "\xe4"}, {"100%", "100"},
      {"%zz1", "1"},        {"%%41", "1"},    {"%00x", "x"},   {"%4", "\x04"},
      {"%F", "\x0f"},       {"%-1x", "x"},    {"%+1x", "x"},   {"", ""},
  };
  for (const auto& [input, decoded] : cases) {
    EXPECT_EQ(TIdURI::PercentDecode(input), decoded) << input;
  }
}

TEST(IdURI, RequestDocumentsAsTheRequestCycleBuildsThem) {
  // Builds a request document the way the request cycle does: path and document are decoded but
  // parameters are not, so %41 after = stays encoded.
  const auto document = [](const char* ATarget) {
    const TIdURI uri(ATarget);
    return TIdURI::PercentDecode(uri.PathPart()) + TIdURI::PercentDecode(uri.DocumentPart()) +
           uri.ParamsPart();
  };
  EXPECT_EQ(document("/dir/my%20file+1.html"), "/dir/my file 1.html");
  EXPECT_EQ(document("/x=%41"), "/x=%41");
}

TEST(IdURI, RandomInputNeverRaises) {
  std::mt19937 random(63);
  // URI delimiters mixed with random bytes reach the parser's branches more often.
  const char alphabet[] = "/\\?=#:@%+aZ09.";
  for (int i = 0; i < 20000; ++i) {
    std::string text(random() % 24, '\0');
    for (char& c : text) {
      c = random() % 2 ? alphabet[random() % (sizeof alphabet - 1)]
                       : static_cast<char>(random() % 256);
    }
    EXPECT_NO_THROW({
      TIdURI uri(text);
      TIdURI::PercentDecode(text);
    }) << text;
  }
}

} // namespace
} // namespace quillet
