/*
 * Tests for TIdRFCReply: how its numeric and text codes track each other, how a reply renders to
 * CRLF-ended wire lines and is parsed back from lines, and how Assign copies fields. Also covers
 * how TIdRFCReplies finds replies by code and fills in missing text.
 */
#include "core/IdRFCReply.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillet {
namespace {

TStringList Lines(const std::vector<std::string>& ATexts) {
  TStringList list;
  for (const std::string& text : ATexts) {
    list.Add(text);
  }
  return list;
}

TEST(IdRFCReply, RenderReply) {
  struct Case {
    std::int32_t Code;
    std::vector<std::string> Text;
    std::string Wire;
    bool HasContent;
  };
  // A positive code prefixes each line, with a dash on every line but the last; a code of zero or
  // below renders the bare lines; no code and no text renders nothing.
  const Case cases[] = {
      {220, {"a", "b"}, "220-a\r\n220 b\r\n", true},
      {220, {}, "220\r\n", true},
      {500, {"only"}, "500 only\r\n", true},
      {0, {"x", "y"}, "x\r\ny\r\n", true},
      {-1, {"x"}, "x\r\n", true},
      {0, {}, "", false},
  };
  for (const Case& c : cases) {
    TIdRFCReply reply(nullptr);
    reply.SetNumericCode(c.Code);
    reply.SetText(Lines(c.Text));
    reply.SetTextCode("999"); // never rendered
    // SetTextCode set the numeric code to 999, so the case's code is written back. For 0 the text
    // code stays 999, because a zero leaves it unchanged, yet it is still not rendered.
    reply.SetNumericCode(c.Code);
    EXPECT_EQ(reply.RenderReply(), c.Wire) << c.Code;
    EXPECT_EQ(reply.HasContent(), c.HasContent) << c.Code;
  }
}

TEST(IdRFCReply, CodeWritersKeepTheOtherFieldInStep) {
  TIdRFCReply reply(nullptr);
  reply.SetNumericCode(250);
  EXPECT_EQ(reply.TextCode(), "250");
  reply.SetNumericCode(0);
  EXPECT_EQ(reply.TextCode(), "250");
  reply.SetTextCode("abc");
  EXPECT_EQ(reply.NumericCode(), 0);
  // A leading $ reads as hexadecimal, so 1F gives 31; the empty text code below leaves the number
  // as it was.
  reply.SetTextCode("$1F");
  EXPECT_EQ(reply.NumericCode(), 31);
  reply.SetTextCode("");
  EXPECT_EQ(reply.NumericCode(), 31);

  // Sets the number and splits the text at CRLF into two lines; the text code stays as the last
  // SetTextCode left it, empty here.
  reply.SetCodeAndText(421, "busy\r\ntry later");
  EXPECT_EQ(reply.NumericCode(), 421);
  EXPECT_EQ(reply.TextCode(), "");
  EXPECT_EQ(reply.RenderReply(), "421-busy\r\n421 try later\r\n");
}

TEST(IdRFCReply, AssignCopiesFieldsAsTheyStand) {
  TIdRFCReply source(nullptr);
  source.SetTextCode("abc"); // TextCode without a matching number
  source.SetCodeAndText(220, "hello");
  TIdRFCReply target(nullptr);
  target.SetCodeAndText(500, "old\r\nlines");
  // The target's number and both lines are replaced, and the source's mismatched TextCode comes
  // along without being brought in step.
  target.Assign(source);
  EXPECT_EQ(target.NumericCode(), 220);
  EXPECT_EQ(target.TextCode(), "abc");
  EXPECT_EQ(target.Text().Text(), "hello\r\n");
}

TEST(IdRFCReply, ParseReplyLines) {
  TIdRFCReply reply(nullptr);
  // The code comes from the first line, and the bare last line adds an empty text line.
  reply.ParseReplyLines(Lines({"250-first", "250 second", "250"}));
  EXPECT_EQ(reply.NumericCode(), 250);
  EXPECT_EQ(reply.TextCode(), "250");
  EXPECT_EQ(reply.Text().Text(), "first\r\nsecond\r\n\r\n");

  reply.ParseReplyLines(Lines({"hi"}));
  EXPECT_EQ(reply.TextCode(), "hi");
  EXPECT_EQ(reply.NumericCode(), 0);
  EXPECT_EQ(reply.Text().Count(), 1);

  reply.ParseReplyLines(TStringList());
  EXPECT_FALSE(reply.HasContent());
  EXPECT_EQ(reply.TextCode(), "");
}

TEST(IdRFCReplies, FindByCodeAndFillTextFromTable) {
  TIdRFCReplies table(nullptr);
  table.Add()->SetCodeAndText(200, "OK");
  table.Add()->SetCodeAndText(200, "second");
  table.Add()->SetCodeAndText(404, "Not Found");
  // With duplicates, the first entry with the code is found.
  EXPECT_EQ(table.FindByCode(200), table.Items(0));
  EXPECT_EQ(table.FindByCode(500), nullptr);

  TIdRFCReply empty(nullptr);
  empty.SetNumericCode(200);
  table.FillTextFromTable(&empty);
  EXPECT_EQ(empty.Text().Text(), "OK\r\n");

  TIdRFCReply own(nullptr);
  own.SetCodeAndText(404, "mine");
  // A reply that already has text keeps it; only empty text is filled from the table.
  table.FillTextFromTable(&own);
  EXPECT_EQ(own.Text().Text(), "mine\r\n");

  TIdRFCReply unknown(nullptr);
  unknown.SetNumericCode(301);
  table.FillTextFromTable(&unknown);
  EXPECT_EQ(unknown.Text().Count(), 0);
}

} // namespace
} // namespace quillet
