/*
 * Checks that WriteStreamText writes nothing for empty text and that WriteStreamLine adds CR LF,
 * even after an empty line.
 */
#include "connection/IdStream.h"

#include <gtest/gtest.h>

namespace quillet {
namespace {

TEST(IdStreamTest, TextAndLineHelpers) {
  TStringStream stream;
  WriteStreamText(stream, "");
  EXPECT_EQ(stream.Size(), 0);
  WriteStreamLine(stream, "");
  WriteStreamText(stream, "ab");
  WriteStreamLine(stream, "cd");
  EXPECT_EQ(stream.DataString(), "\r\nabcd\r\n");
}

} // namespace
} // namespace quillet
