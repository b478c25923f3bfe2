/*
 * Tests the protocol string helpers. These cut a leading token off a string, search with 1-based
 * positions where 0 means not found, and split text into lists that keep start positions. Also
 * covered are host name checks, a read-only memory stream over a caller's block, and a file size
 * query.
 */
#include "protocol/IdGlobal.h"
#include "platform/Exception.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace quillet {
namespace {

TEST(IdGlobal, CutTokenTable) {
  struct Case {
    std::string input;
    std::string separator;
    bool remove;
    std::string result;
    std::string after;
  };
  // Without the separator the whole input is the token, and the input is emptied only when removal
  // is asked; an empty separator also takes everything. A NUL byte works as a separator because
  // std::string carries its length.
  const Case cases[] = {
      {"GET /index.html HTTP/1.0", " ", true, "GET", "/index.html HTTP/1.0"},
      {"name", "=", true, "name", ""},
      {"name", "=", false, "name", "name"},
      {"a;;b", ";", true, "a", ";b"},
      {"", ";", true, "", ""},
      {"a=1; b=2", ";", true, "a=1", " b=2"},
      {"a=1", "", true, "a=1", ""},
      {std::string("ab\0cd", 5), std::string(1, '\0'), true, "ab", "cd"},
  };
  for (const Case& c : cases) {
    std::string input = c.input;
    EXPECT_EQ(CutToken(input, c.separator, c.remove), c.result) << c.input;
    EXPECT_EQ(input, c.after) << c.input;
  }
  std::string input = "a;;b";
  CutToken(input, ";");
  // A doubled separator gives an empty token on the second cut.
  EXPECT_EQ(CutToken(input, ";"), "");
}

TEST(IdGlobal, CutTokenWithoutCase) {
  std::string input = "xxBOUNDARYyy";
  EXPECT_EQ(CutTokenNoCase(input, "boundary"), "xx");
  EXPECT_EQ(input, "yy");
  input = "AbcSEPdef";
  // Passing false as the fourth argument lets "sep" match "SEP", as CutTokenNoCase does.
  EXPECT_EQ(CutToken(input, "sep", true, false), "Abc");
  EXPECT_EQ(input, "def");
}

TEST(IdGlobal, Searches) {
  // FindSubstring is case-sensitive and returns 0 for an empty pattern as well as for no match.
  EXPECT_EQ(FindSubstring("b", "abcb"), 2);
  EXPECT_EQ(FindSubstring("", "abc"), 0);
  EXPECT_EQ(FindSubstring("B", "abc"), 0);
  EXPECT_EQ(LastTextPos(" ", "GET / HTTP/1.1"), 6);
  EXPECT_EQ(LastTextPos("/", "/a/b=c", 4), 3);
  EXPECT_EQ(LastTextPos("abcd", "abc"), 0);
  // LastTextPos ignores case: "A" finds the last "a", at position 4.
  EXPECT_EQ(LastTextPos("A", "xaXa"), 4);
  // FindInMemory looks only within the given length, so a CR at the end without its LF is no
  // match.
  EXPECT_EQ(FindInMemory("\r\n", "ab\r", 3), 0);
  EXPECT_EQ(FindInMemory("\r\n", "ab\r\nc", 5), 3);
  EXPECT_EQ(FindInMemory("", "ab", 2), 0);
  // FindFrom begins at the given index but still returns whole-string positions: from 2, the
  // second a at position 4.
  EXPECT_EQ(FindFrom("a", "abca", 0), 1);
  EXPECT_EQ(FindFrom("a", "abca", 2), 4);
  EXPECT_EQ(FindFrom("ca", "abca", 4), 0);
  EXPECT_EQ(FindFrom("abcde", "abca", 0), 0);
  // IndexInTextArray gives a 0-based index or -1, and matches case unless the third argument is
  // false.
  EXPECT_EQ(IndexInTextArray("MAR", {"JAN", "FEB", "MAR"}), 2);
  EXPECT_EQ(IndexInTextArray("mar", {"JAN", "FEB", "MAR"}), -1);
  EXPECT_EQ(IndexInTextArray("mar", {"JAN", "FEB", "MAR"}, false), 2);
}

TEST(IdGlobal, SplittersKeepStartPositions) {
  TStringList list;
  list.Add("stale");
  // Earlier rows are cleared and empty fields are dropped. Each kept field carries its 1-based
  // start as its number: a at 1, bc at 4.
  SplitAtDelimiter("a,,bc,", list, ",");
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list.Strings(1), "bc");
  EXPECT_EQ(list.Numbers(0), 1);
  EXPECT_EQ(list.Numbers(1), 4);
  // Each field is trimmed, and its number is still a position in the original text.
  SplitTrimmedColumns("  a , b  ", list, ",");
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list.Strings(0), "a");
  EXPECT_EQ(list.Numbers(0), 3);
  EXPECT_EQ(list.Strings(1), "b");
  EXPECT_EQ(list.Numbers(1), 6);
  // Whitespace-only text yields no rows at all.
  SplitTrimmedColumns("   ", list, ",");
  EXPECT_EQ(list.Count(), 0);
}

TEST(IdGlobal, HostTests) {
  // Each part must be at most 255 and at least four parts are needed, while surrounding spaces and
  // a fifth part are accepted.
  EXPECT_FALSE(IsDottedQuad("256.1.1.1"));
  EXPECT_FALSE(IsDottedQuad("1.2.3"));
  EXPECT_TRUE(IsDottedQuad("1.2.3.4"));
  EXPECT_TRUE(IsDottedQuad(" 1.2.3.4.5 "));
  // A plain host name has no leading dot and is not a dotted address; an empty name counts as
  // plain.
  EXPECT_TRUE(IsPlainHostName("localhost"));
  EXPECT_TRUE(IsPlainHostName("intranet.local"));
  EXPECT_TRUE(IsPlainHostName(""));
  EXPECT_FALSE(IsPlainHostName(".intranet.local"));
  EXPECT_FALSE(IsPlainHostName("10.0.0.1"));
  // DomainPart drops the first label but keeps its dot, and a name without a dot comes back whole.
  EXPECT_EQ(DomainPart("www.example.com"), ".example.com");
  EXPECT_EQ(DomainPart("localhost"), "localhost");
  EXPECT_EQ(ChooseText(true, std::string("close"), std::string("keep-alive")), "close");
  EXPECT_EQ(SmallerOf(3, 2), 2);
}

TEST(IdGlobal, ReadMemoryStreamAndFileSize) {
  const char block[] = "abcdef";
  TIdReadMemoryStream stream;
  // Write returns 0 and leaves the size at 6; after a seek to the end, a read returns 0.
  stream.AttachMemory(block, 6);
  char buffer[4] = {};
  EXPECT_EQ(stream.Read(buffer, 3), 3);
  EXPECT_STREQ(buffer, "abc");
  EXPECT_EQ(stream.Write("zz", 2), 0);
  EXPECT_EQ(stream.Size(), 6);
  EXPECT_EQ(stream.Seek(0, TSeekOrigin::soEnd), 6);
  EXPECT_EQ(stream.Read(buffer, 3), 0);

  char name[] = "/tmp/quillet-size-XXXXXX";
  const int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "12345", 5), 5);
  close(fd);
  EXPECT_EQ(FileSizeOf(name), 5);
  std::remove(name);
  // Once the file is removed, asking its size raises the open error.
  EXPECT_THROW(FileSizeOf(name), EFOpenError);
}

} // namespace
} // namespace quillet
