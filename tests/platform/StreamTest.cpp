/*
 * Checks the stream classes by their visible results. A memory stream writes, seeks, truncates and
 * fails on a read past its end. A copy count of zero means the whole source from its start. A file
 * stream writes a temporary file and reopens it, and opening a missing path fails.
 */
#include "platform/Stream.h"
#include "platform/Exception.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>

namespace quillet {
namespace {

TEST(Stream, MemoryStreamReadWriteSeek) {
  TMemoryStream stream;
  stream.WriteText("hello world");
  EXPECT_EQ(stream.Size(), 11);
  stream.SetPosition(6);
  char buffer[16] = {};
  EXPECT_EQ(stream.Read(buffer, 16), 5);
  EXPECT_STREQ(buffer, "world");
  // Shrinking to 5 while the position is at 11 pulls the position back to the new end, so the next
  // ReadBuffer finds no byte and raises instead of returning a short count.
  stream.SetSize(5);
  EXPECT_EQ(stream.Position(), 5);
  EXPECT_EQ(stream.DataString(), "hello");
  EXPECT_THROW(stream.ReadBuffer(buffer, 1), EReadError);
}

TEST(Stream, CopyFromWholeSourceAndFile) {
  TStringStream source("0123456789");
  source.SetPosition(4);
  TMemoryStream target;
  // A count of 0 copies the whole source from offset 0, whatever its position of 4, so all 10
  // bytes arrive.
  EXPECT_EQ(target.CopyFrom(source, 0), 10);
  EXPECT_EQ(target.DataString(), "0123456789");

  char name[] = "/tmp/quillet-stream-XXXXXX";
  // mkstemp fills in the XXXXXX in place, so name becomes a fresh unique path; the descriptor is
  // closed at once because only the name is needed.
  const int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  close(fd);
  {
    // The inner scope destroys this stream before the same path is reopened for reading.
    TFileStream file(name, TFileMode::fmCreate);
    source.SetPosition(0);
    // A nonzero count copies from the current position, here 3 bytes starting at offset 0.
    file.CopyFrom(source, 3);
    EXPECT_EQ(file.Size(), 3);
  }
  TFileStream file(name, TFileMode::fmOpenRead);
  char buffer[4] = {};
  file.ReadBuffer(buffer, 3);
  EXPECT_STREQ(buffer, "012");
  std::remove(name);
  EXPECT_THROW(TFileStream("/nonexistent/file", TFileMode::fmOpenRead), EFOpenError);
}

} // namespace
} // namespace quillet
