/*
 * Tests the Base64 encoder and decoder through one-shot helpers and streams. It runs the standard
 * vectors both ways, encodes a limited number of bytes, and checks how fill characters set a
 * group's length and how the decode table is built. The decoder wants whole groups of four
 * characters and does not mask characters outside the alphabet. A random sweep checks that round
 * trips hold and that raw bytes can only fail with the size error.
 */
#include "protocol/IdCoderMIME.h"
#include "protocol/IdException.h"

#include <gtest/gtest.h>

#include <random>

namespace quillet {
namespace {

// Shorthand for the templated one-shot calls used throughout the tests.
std::string Encode(std::string_view AText) {
  return TIdEncoder::EncodeTextOnce<TIdEncoderMIME>(AText);
}
std::string Decode(std::string_view AText) {
  return TIdDecoder::DecodeTextOnce<TIdDecoderMIME>(AText);
}

TEST(IdCoderMIME, Rfc4648VectorsBothWays) {
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"Aladdin:open sesame", "QWxhZGRpbjpvcGVuIHNlc2FtZQ=="},
      {std::string("\0\xff\xfe\x80", 4), "AP/+gA=="},
  };
  for (const auto& [plain, coded] : vectors) {
    EXPECT_EQ(Encode(plain), coded);
    EXPECT_EQ(Decode(coded), plain) << coded;
  }
}

TEST(IdCoderMIME, EncodeByteLimit) {
  TIdEncoderMIME encoder;
  TStringStream source("foobar");
  // A limit of 3 encodes exactly one group and leaves the source just after it. The next unlimited
  // call carries on from byte 3, and a call at the end gives empty text.
  EXPECT_EQ(encoder.Encode(source, 3), "Zm9v");
  EXPECT_EQ(source.Position(), 3);
  EXPECT_EQ(encoder.Encode(source), "YmFy");
  EXPECT_EQ(encoder.Encode(source), "");

  source.SetPosition(0);
  try {
    // A limit of 4 would end in the middle of a group, and Encode raises.
    encoder.Encode(source, 4);
    FAIL() << "a limit of 4 must raise";
  } catch (const EIdException& e) {
    EXPECT_STREQ(e.what(), "Uneven size in Encode.");
  }
}

TEST(IdCoderMIME, DecodeFillAndErrors) {
  // Only the fill character's position decides how many bytes a group gives.
  EXPECT_EQ(Decode("QQ=="), "A");
  EXPECT_EQ(Decode("QUI="), "AB");
  EXPECT_EQ(Decode("QUJD"), "ABC");
  // Groups decode one by one, so a filled group may be followed by another.
  EXPECT_EQ(Decode("QQ==QUJD"), "AABC");

  TIdDecoderMIME decoder;
  TStringStream target;
  decoder.DecodeToStream("", target);
  EXPECT_EQ(target.Size(), 0);

  // The size check counts every character, so a trailing CR LF turns four characters into six and
  // fails like the short inputs.
  for (const char* bad : {"QUJ", "QUJD\r\n", "Q"}) {
    try {
      Decode(bad);
      FAIL() << bad;
    } catch (const EIdException& e) {
      EXPECT_STREQ(e.what(), "Uneven size in DecodeToStream.") << bad;
    }
  }
}

TEST(IdCoderMIME, BadCharactersCombineUnmasked) {
  // "!" has the value 255: in the fourth place it sets every bit of the last byte, and in
  // the second its two extra bits spill into the first byte (0x43 if it were masked).
  EXPECT_EQ(Decode("QUJ!"), "AB\xff");
  EXPECT_EQ(Decode("Q!JD"), "O\xf2"
                            "C");
  // A line feed is not skipped: it counts as a character of the group, so three bytes still come
  // out.
  EXPECT_EQ(Decode("QU\nD").size(), 3u);
  // Bytes outside the alphabet still decode by their table value; only the trailing fill makes
  // this group two bytes long.
  EXPECT_EQ(Decode(std::string("\0\x80\xff=", 4)).size(), 2u);
}

TEST(IdCoderMIME, DecodeTable) {
  // The table is indexed by character code minus one, and characters outside the alphabet hold
  // 255.
  TIdDecodeTable table{};
  BuildDecodeTable("ab", table);
  EXPECT_EQ(table['a' - 1], 0);
  EXPECT_EQ(table['b' - 1], 1);
  EXPECT_EQ(table['c' - 1], 255);

  const TIdDecodeTable& mime = MimeDecodeTable();
  // MimeDecodeTable hands back one shared table, so both calls give the same address.
  EXPECT_EQ(&mime, &MimeDecodeTable());
  EXPECT_EQ(mime['A' - 1], 0);
  EXPECT_EQ(mime['/' - 1], 63);
  EXPECT_EQ(mime['=' - 1], 255);
}

TEST(IdCoderMIME, RandomInputRoundTripsOrRaisesOnlyTheSizeError) {
  // A fixed seed makes every run see the same inputs.
  std::mt19937 random(64);
  for (int i = 0; i < 5000; ++i) {
    std::string bytes(random() % 40, '\0');
    for (char& c : bytes) {
      c = static_cast<char>(random() % 256);
    }
    EXPECT_EQ(Decode(Encode(bytes)), bytes);
    try {
      // Raw bytes are seldom valid Base64, yet the decoder must either return or raise the size
      // error, and that error may only come when the length is not a multiple of four.
      Decode(bytes);
    } catch (const EIdException& e) {
      EXPECT_NE(bytes.size() % 4, 0u);
    }
  }
}

} // namespace
} // namespace quillet
