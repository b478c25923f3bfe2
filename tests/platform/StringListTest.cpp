/*
 * Checks how a string list splits and joins text, looks up name=value rows without regard to case,
 * and updates them. Also checks the object and number attached beside each string, and the index
 * bounds on lookups.
 */
#include "platform/StringList.h"
#include "platform/Exception.h"

#include <gtest/gtest.h>

namespace quillet {
namespace {

TEST(StringList, TextRoundTripAndLineEnds) {
  TStringList list;
  // CR LF, a lone LF and a lone CR each end a line, giving four entries; Text joins them with CR
  // LF after every line, the last included.
  list.SetText("a\r\nb\nc\rd");
  ASSERT_EQ(list.Count(), 4);
  EXPECT_EQ(list.Strings(3), "d");
  EXPECT_EQ(list.Text(), "a\r\nb\r\nc\r\nd\r\n");
  // A final line end adds no empty entry, so there are three entries with the blank one in the
  // middle.
  list.SetText("x\r\n\r\ny\r\n");
  EXPECT_EQ(list.Count(), 3);
  EXPECT_EQ(list.Strings(1), "");
}

TEST(StringList, NameValueLookupIgnoresCase) {
  TStringList list;
  list.Add("Name=one");
  list.Add("other");
  list.Add("name=two");
  EXPECT_EQ(list.IndexOfName("NAME"), 0);
  EXPECT_EQ(list.Values("name"), "one");
  EXPECT_EQ(list.Names(1), "");
  list.SetValues("x", "1");
  EXPECT_EQ(list.Strings(3), "x=1");
  // Setting an empty value removes the first matching row, so the next lookup reaches the later
  // name=two.
  list.SetValues("NAME", "");
  EXPECT_EQ(list.Values("name"), "two");
}

TEST(StringList, AttachmentsAndBounds) {
  TStringList list;
  int marker = 0;
  list.AddObject("a", &marker);
  list.AddNumber("b", 42);
  EXPECT_EQ(list.Objects(0), &marker);
  EXPECT_EQ(list.Numbers(1), 42);
  // Only indexes 0 and 1 exist, so index 2 raises.
  EXPECT_THROW(list.Strings(2), EListError);
  list.Insert(0, "z");
  // IndexOf ignores case, so "A" matches "a", which the Insert moved to index 1.
  EXPECT_EQ(list.IndexOf("A"), 1);
  list.Delete(0);
  EXPECT_EQ(list.Strings(0), "a");
}

} // namespace
} // namespace quillet
