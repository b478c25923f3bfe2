/*
 * Checks TIdSimpleBuffer and its managed subclass. A take or discard larger than the unread bytes
 * throws and keeps them. The removal callback fires for takes and discards but not for ClearAll.
 * The managed buffer keeps consumed bytes until 32768 have been taken, then compacts them away. It
 * also empties at once when everything is taken. Its size, position, seek and read all refer only
 * to the unread part.
 */
#include "connection/IdBuffer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillet {
namespace {

void Append(TIdSimpleBuffer& ABuffer, const std::string& AText) {
  // Seeking to the end first puts new text after the existing bytes, wherever the position was.
  ABuffer.Seek(0, TSeekOrigin::soEnd);
  ABuffer.WriteText(AText);
}

std::string Unread(TIdSimpleBuffer& ABuffer) {
  return std::string(ABuffer.DataStart(), static_cast<std::size_t>(ABuffer.UnreadSize()));
}

TEST(IdBufferTest, TakingMoreThanHeldRaisesAndKeepsTheBytes) {
  TIdSimpleBuffer simple;
  TIdManagedBuffer managed;
  for (TIdSimpleBuffer* buffer :
       {static_cast<TIdSimpleBuffer*>(&simple), static_cast<TIdSimpleBuffer*>(&managed)}) {
    Append(*buffer, "abcdef");
    // Six bytes minus two leaves four, so the take of five below must fail.
    buffer->DiscardBytes(2);
    try {
      buffer->TakeString(5);
      FAIL() << "no exception";
    } catch (const EIdNotEnoughDataInBuffer& e) {
      EXPECT_STREQ(e.what(), "Not enough data in buffer.");
    }
    EXPECT_THROW(buffer->DiscardBytes(5), EIdNotEnoughDataInBuffer);
    // After both failures all four bytes are still there.
    EXPECT_EQ(Unread(*buffer), "cdef");
    EXPECT_EQ(buffer->TakeString(4), "cdef");
    EXPECT_EQ(buffer->Size(), 0);
  }
}

TEST(IdBufferTest, RemovalHandlerSeesEveryDiscardButNotClearAll) {
  std::vector<int> removed;
  TIdSimpleBuffer buffer([&](TIdSimpleBuffer&, int ACount) { removed.push_back(ACount); });
  Append(buffer, "0123456789");
  EXPECT_EQ(buffer.TakeString(3), "012");
  buffer.DiscardBytes(2);
  EXPECT_EQ(Unread(buffer), "56789");
  buffer.ClearAll();
  // 3 from the take and 2 from the discard; ClearAll adds no entry.
  EXPECT_EQ(removed, (std::vector<int>{3, 2}));
  EXPECT_EQ(buffer.Size(), 0);
}

TEST(IdBufferTest, ManagedBufferCompactsOnlyAtTheThreshold) {
  int removedTotal = 0;
  TIdManagedBuffer buffer([&](TIdSimpleBuffer&, int ACount) { removedTotal += ACount; });
  // 32778 bytes of a repeating a–z pattern, so each single-byte take can be checked against its
  // offset.
  std::string content(32768 + 10, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) {
    content[i] = static_cast<char>('a' + i % 26);
  }
  Append(buffer, content);

  // 32767 takes, one short of the threshold: the consumed bytes are still held.
  for (int i = 0; i < 32767; ++i) {
    ASSERT_EQ(buffer.TakeString(1), content.substr(static_cast<std::size_t>(i), 1));
  }
  EXPECT_EQ(buffer.ConsumedBytes(), 32767);
  // Size counts only the unread part: 32778 - 32767 = 11.
  EXPECT_EQ(buffer.Size(), 11);

  EXPECT_EQ(buffer.TakeString(1), content.substr(32767, 1));
  // The 32768th take reaches the threshold, so the consumed count drops back to 0 while the 10
  // unread bytes stay.
  EXPECT_EQ(buffer.ConsumedBytes(), 0);
  EXPECT_EQ(Unread(buffer), content.substr(32768));
  EXPECT_EQ(removedTotal, 32768);

  // New bytes still go to the end of the unread part.
  Append(buffer, "XY");
  EXPECT_EQ(Unread(buffer), content.substr(32768) + "XY");
}

TEST(IdBufferTest, ManagedBufferEmptiesAtOnceWhenEverythingIsTaken) {
  TIdManagedBuffer buffer;
  Append(buffer, "hello world");
  buffer.DiscardBytes(6);
  EXPECT_EQ(buffer.ConsumedBytes(), 6);
  // "hello world" minus 6 discarded leaves "world", and the end of those 5 bytes is position 5.
  EXPECT_EQ(buffer.Position(), 5) << "the position refers to the unread part";
  EXPECT_EQ(buffer.TakeString(5), "world");
  EXPECT_EQ(buffer.ConsumedBytes(), 0);
  EXPECT_EQ(buffer.Size(), 0);
}

TEST(IdBufferTest, ManagedBufferReadsAndSeeksWithinTheUnreadPart) {
  TIdManagedBuffer buffer;
  Append(buffer, "abcdefgh");
  buffer.DiscardBytes(3);
  buffer.SetPosition(0);
  char out[3] = {};
  EXPECT_EQ(buffer.Read(out, 3), 3);
  EXPECT_EQ(std::string(out, 3), "def");
  // Seeking from the end lands at 5, the length of "defgh", not at 8.
  EXPECT_EQ(buffer.Seek(0, TSeekOrigin::soEnd), 5);
  // SetSize cuts the unread part to its first two bytes.
  buffer.SetSize(2);
  EXPECT_EQ(Unread(buffer), "de");
}

} // namespace
} // namespace quillet
