/*
 * Tests the header line list: wrapping long header lines at a set width, looking names up with or
 * without case and with other separators, splitting lines into names and values with continuation
 * lines joined, replacing or removing headers through SetHeader, index checks, and random input
 * that must raise nothing. Lists are built with ListOf and compared as vectors through Lines.
 */
#include "http/IdHeaderList.h"
#include "platform/Exception.h"

#include "platform/ListLines.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace quillet {
namespace {

// Builds a list with default settings by adding each line in order, so a line's index is its
// position in ALines.
TIdHeaderList ListOf(std::initializer_list<const char*> ALines) {
  TIdHeaderList list;
  for (const char* line : ALines) {
    list.Add(line);
  }
  return list;
}

using Pieces = std::vector<std::string>;

TEST(IdHeaderList, WrapHeaderLineExamples) {
  struct Case {
    const char* text;
    int width;
    Pieces pieces;
  };
  // Continuation pieces always begin with a blank, even where the break came after a comma with no
  // blank, as in the a1, b2 case; the quoted string is kept whole although it is wider than 10.
  const Case cases[] = {
      {"X-Long: aaaa bbbb cccc dddd eeee", 20, {"X-Long: aaaa bbbb", " cccc dddd eeee"}},
      {"X-List: a1,b2,c3,d4,e5,f6", 12, {"X-List: a1,", " b2,c3,d4,e5,", " f6"}},
      {"X-Q: \"aa bb cc dd\" ee ff", 10, {"X-Q:", " \"aa bb cc dd\"", " ee ff"}},
      {"Short: v", 78, {"Short: v"}},
      // No break character before the column: broken at the first one after it.
      {"X-Token: abcdefghijklmnopqrstuvwxyz end",
       10,
       {"X-Token:", " abcdefghijklmnopqrstuvwxyz", " end"}},
      // A line wrapped before keeps its break and gains no second one.
      {"X-Long: aaaa bbbb\r\n cccc", 78, {"X-Long: aaaa bbbb", " cccc"}},
  };
  for (const Case& c : cases) {
    TIdHeaderList list;
    list.SetWrapWidth(c.width);
    EXPECT_EQ(Lines(list.WrapHeaderLine(c.text)), c.pieces) << c.text;
  }
  // With width 1 the break string goes right after the comma, and the blank that followed it opens
  // the next piece.
  EXPECT_EQ(WrapLineText("a, b", "|", ",", 1), "a,| b");
}

TEST(IdHeaderList, LookupsIgnoreCase) {
  // Two lines match "HOST"; HeaderValue gives the first one's value, while CollectValues below
  // gathers both in line order.
  TIdHeaderList list = ListOf({"Host: a", "host: b", "Accept: */*"});
  EXPECT_EQ(list.HeaderValue("HOST"), "a");
  EXPECT_EQ(list.IndexOfHeader("accept"), 2);
  EXPECT_EQ(list.IndexOfHeader("Missing"), -1);
  EXPECT_EQ(list.HeaderValue("Missing"), "");
  TStringList values;
  list.CollectValues("Host", &values);
  EXPECT_EQ(Lines(values), (Pieces{"a", "b"}));
  // A null target is accepted without raising.
  list.CollectValues("Host", nullptr);

  // While case is ignored, NameAt answers the name in capitals; once case matters it answers the
  // name as written.
  EXPECT_EQ(list.NameAt(0), "HOST");
  list.SetMatchCase(true);
  EXPECT_EQ(list.NameAt(0), "Host");
  EXPECT_EQ(list.HeaderValue("HOST"), "a");
  // Index 3 is one past the three lines, so NameAt raises rather than answering empty.
  EXPECT_THROW(list.NameAt(3), EListError);
}

TEST(IdHeaderList, LookupsWithOtherSeparators) {
  // A name ends at the first separator without its trailing blanks; ignoring case folds
  // the line, so a separator in capitals also ends a name written in small letters.
  struct Case {
    const char* separator;
    bool matchCase;
    const char* line;
    const char* name;
    bool found;
  };
  // In the "IS " rows, ignoring case folds "nameisvalue" so "IS" is found after "NAME"; with case
  // kept, only the line written with capital "IS" matches. In "a:b: x" the name ends at the first
  // colon, so only "A" matches.
  const Case cases[] = {
      {"=", false, "Key=v", "KEY", true},
      {"IS ", false, "nameisvalue", "NAME", true},
      {"IS ", true, "nameisvalue", "name", false},
      {"IS ", true, "nameISvalue", "NAME", true},
      {": ", false, "a:b: x", "a:b", false},
      {": ", false, "a:b: x", "A", true},
      {": ", false, ": x", "", true},
      {" ", false, "Host x", "Host", false},
  };
  for (const Case& c : cases) {
    TIdHeaderList list;
    list.SetSeparator(c.separator);
    list.SetMatchCase(c.matchCase);
    // A line at index 0 that never matches makes a wrong match visible, since every expected hit
    // is at index 1.
    list.Add("Other: x");
    list.Add(c.line);
    EXPECT_EQ(list.IndexOfHeader(c.name), c.found ? 1 : -1) << c.separator << "|" << c.line;
  }
}

TEST(IdHeaderList, NamesAndValues) {
  TIdHeaderList list = ListOf(
      {"X-A: one", " two", "\ttwo-b", "Broken", "Host : a", "Empty:", "Gap: x", "", " not joined"});
  // Lines opening with a blank or a tab are joined to the value before them with a single blank.
  EXPECT_EQ(list.ValueAt(0), "one two two-b");
  EXPECT_EQ(list.NameAt(3), "");
  EXPECT_EQ(list.ValueAt(3), "roken");
  // The blank before the colon stays part of the name.
  EXPECT_EQ(list.NameAt(4), "HOST ");
  EXPECT_EQ(list.ValueAt(5), "");
  // An empty line is no continuation and ends the joining.
  EXPECT_EQ(list.ValueAt(6), "x");
  // Unlike NameAt, out-of-range indexes give an empty value instead of raising.
  EXPECT_EQ(list.ValueAt(-1), "");
  EXPECT_EQ(list.ValueAt(list.Count()), "");

  list.SetJoinContinuations(false);
  // With joining off, the value is only what the header's own line holds.
  EXPECT_EQ(list.ValueAt(0), "one");
}

TEST(IdHeaderList, SetHeader) {
  TIdHeaderList list = ListOf({"Date: x", "content-length: 5", "Server: s"});
  // The matching line is rewritten in place at index 1, taking the name as passed to SetHeader.
  list.SetHeader("Content-Length", "12");
  EXPECT_EQ(Lines(list), (Pieces{"Date: x", "Content-Length: 12", "Server: s"}));

  // An empty value for a header that is not there adds nothing.
  list.SetHeader("Missing", "");
  EXPECT_EQ(list.Count(), 3);

  list.SetWrapWidth(20);
  // A new header goes to the end, split into two lines at width 20.
  list.SetHeader("X-Long", "aaaa bbbb cccc dddd eeee");
  EXPECT_EQ(Lines(list), (Pieces{"Date: x", "Content-Length: 12", "Server: s", "X-Long: aaaa bbbb",
                                 " cccc dddd eeee"}));
  // Replacing a wrapped header drops its old continuation lines.
  list.SetHeader("x-long", "short");
  EXPECT_EQ(Lines(list), (Pieces{"Date: x", "Content-Length: 12", "Server: s", "x-long: short"}));

  list.SetHeader("Server", "aaaa bbbb cccc dddd eeee");
  // An empty value removes the header together with its continuation line.
  list.SetHeader("SERVER", "");
  EXPECT_EQ(Lines(list), (Pieces{"Date: x", "Content-Length: 12", "x-long: short"}));

  list.SetWrapLines(false);
  list.SetHeader("X-Long", "aaaa bbbb cccc dddd eeee");
  // Index 2 because Server is gone; with wrapping off the whole value stays on one line.
  EXPECT_EQ(list.Strings(2), "X-Long: aaaa bbbb cccc dddd eeee");
  // A line that reads the same but for the name's case is still rewritten.
  list.SetHeader("CONTENT-LENGTH", "12");
  EXPECT_EQ(list.Strings(1), "CONTENT-LENGTH: 12");
}

TEST(IdHeaderList, IndexErrors) {
  TIdHeaderList list = ListOf({"A: 1", " more"});
  // Index 2 equals Count, so valid indexes stop at 1; negatives raise too.
  EXPECT_THROW(list.RemoveContinuations(2), EListError);
  EXPECT_THROW(list.RemoveContinuations(-1), EListError);
  EXPECT_THROW(list.WrapAndPlace("B: 2", 2), EListError);
  // Empty text still takes index 1, leaving one empty line in place of " more".
  list.WrapAndPlace("", 1);
  EXPECT_EQ(Lines(list), (Pieces{"A: 1", ""}));
}

// A fixed seed makes each run see the same 5000 inputs.
TEST(IdHeaderList, RandomInputNeverRaises) {
  std::mt19937 random(24);
  const char alphabet[] = " \t,\":\r\naZ";
  for (int i = 0; i < 5000; ++i) {
    std::string text(random() % 40, '\0');
    for (char& c : text) {
      // Half the characters come from separators, quotes, blanks and line ends, half are arbitrary
      // bytes, so both header-like and raw text are tried.
      c = random() % 2 ? alphabet[random() % (sizeof alphabet - 1)]
                       : static_cast<char>(random() % 256);
    }
    TIdHeaderList list;
    // Widths run from 0 to 11, including the zero width.
    list.SetWrapWidth(static_cast<int>(random() % 12));
    EXPECT_NO_THROW({
      list.SetText(text);
      for (int j = 0; j < list.Count(); ++j) {
        list.ValueAt(j);
      }
      list.SetHeader(list.Count() > 0 ? list.NameAt(0) : "X", text);
      list.HeaderValue("X");
      list.SetHeader("X", "");
    }) << text;
  }
}

} // namespace
} // namespace quillet
