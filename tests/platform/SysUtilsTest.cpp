/*
 * Tables pin down the integer conversion rules. Leading spaces are skipped, a sign is optional,
 * and the $, 0x and x prefixes mean hex. Decimal text is checked against the 32-bit signed range,
 * and hex may wrap. The Def variants return the default on bad text. The remaining tests cover
 * trimming of control bytes, ASCII-only case folding, zero padding of decimals, and the
 * printf-like Format with leftover placeholders.
 */
#include "platform/SysUtils.h"
#include "platform/Exception.h"

#include <gtest/gtest.h>

namespace quillet {
namespace {

TEST(SysUtils, TextToIntegerTable) {
  struct Case {
    const char* text;
    bool ok;
    std::int32_t value;
  };
  // Hex text is read as 32 unsigned bits, so $FFFFFFFF gives -1 while $100000000 overflows.
  // Decimal text must fit a signed 32-bit value, so 2147483648 fails but -2147483648 passes. A
  // leading space is skipped but a tab is not, and any trailing character fails.
  const Case cases[] = {
      {"81", true, 81},
      {" 81", true, 81},
      {"81 ", false, 0},
      {"", false, 0},
      {" ", false, 0},
      {"-", false, 0},
      {"+7", true, 7},
      {"-12", true, -12},
      {"$51", true, 81},
      {"0x51", true, 81},
      {"0X51", true, 81},
      {"x51", true, 81},
      {"X1f", true, 31},
      {"$", false, 0},
      {"0x", false, 0},
      {"12a", false, 0},
      {"2147483647", true, 2147483647},
      {"2147483648", false, 0},
      {"-2147483648", true, -2147483647 - 1},
      {"-2147483649", false, 0},
      {"$FFFFFFFF", true, -1},
      {"$100000000", false, 0},
      {"-$10", true, -16},
      {"\t1", false, 0},
      {"0", true, 0},
  };
  for (const Case& c : cases) {
    // 12345 is only a sentinel; values are compared just for successful cases, so what a failed
    // parse leaves behind is not tested.
    std::int32_t value = 12345;
    EXPECT_EQ(TryStrToInt(c.text, value), c.ok) << '"' << c.text << '"';
    if (c.ok) {
      EXPECT_EQ(value, c.value) << '"' << c.text << '"';
    }
  }
}

TEST(SysUtils, SixtyFourBitConversion) {
  std::int64_t value = 0;
  EXPECT_TRUE(TryStrToInt64("9223372036854775807", value));
  EXPECT_EQ(value, INT64_MAX);
  EXPECT_FALSE(TryStrToInt64("9223372036854775808", value));
  EXPECT_TRUE(TryStrToInt64("2147483648", value));
  EXPECT_EQ(value, 2147483648LL);
  EXPECT_EQ(StrToInt64Def("x", -1), -1);
}

TEST(SysUtils, ConversionErrorMessage) {
  try {
    StrToInt("81 ");
    FAIL() << "no error";
  } catch (const EConvertError& e) {
    // The message quotes the whole input, trailing space included.
    EXPECT_STREQ(e.what(), "'81 ' is not a valid integer value");
  }
  EXPECT_EQ(StrToIntDef("", 7), 7);
}

TEST(SysUtils, TrimAndCase) {
  // Trim strips every byte up to the space character from both ends, so tab, CR, LF and \x01 go
  // while the inner space stays.
  EXPECT_EQ(Trim(" \t\r\na b\x01 "), "a b");
  EXPECT_EQ(TrimLeft("  x "), "x ");
  EXPECT_EQ(TrimRight("  x "), "  x");
  EXPECT_EQ(Trim("   "), "");
  // Only ASCII letters change; the byte \xe9 is left as it is.
  EXPECT_EQ(UpperCase("aZ\xe9"), "AZ\xe9");
  EXPECT_TRUE(SameText("Content-Length", "content-LENGTH"));
  EXPECT_FALSE(SameText("a", "ab"));
  EXPECT_LT(CompareText("abc", "ABD"), 0);
  EXPECT_EQ(CompareText("abc", "ABC"), 0);
}

TEST(SysUtils, AppendDecimalPadsToTheDigitsAsked) {
  struct Case {
    std::uint64_t Value;
    int MinDigits;
    const char* Expected;
  };
  // MinDigits pads with zeros on the left but never truncates: 255 with 2 stays 255 and 5 with 4
  // becomes 0005, each appended after the existing x.
  const Case cases[] = {{0, 1, "x0"},
                        {7, 2, "x07"},
                        {42, 1, "x42"},
                        {255, 2, "x255"},
                        {2026, 4, "x2026"},
                        {5, 4, "x0005"},
                        {18446744073709551615u, 1, "x18446744073709551615"}};
  for (const Case& c : cases) {
    std::string text = "x";
    AppendDecimal(text, c.Value, c.MinDigits);
    EXPECT_EQ(text, c.Expected) << c.Value;
  }
}

TEST(SysUtils, FormatFillsPlaceholdersInOrder) {
  EXPECT_EQ(Format("Invalid Port Range (%d - %d)", 5, 3), "Invalid Port Range (5 - 3)");
  EXPECT_EQ(Format("%s is not a valid service.", std::string("foo")),
            "foo is not a valid service.");
  EXPECT_EQ(Format("100%% %s", "x"), "100% x");
  // With too few arguments the unused placeholder is copied as written; %% writes one percent
  // sign.
  EXPECT_EQ(Format("%d and %s", 1), "1 and %s");
}

} // namespace
} // namespace quillet
