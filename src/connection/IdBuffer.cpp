/*
 * Implements the connection's byte buffers. TIdSimpleBuffer is a stream over a string whose unread
 * part starts at Origin(). TIdManagedBuffer moves Origin() forward as bytes are taken and erases
 * them in one go past a threshold. Taking bytes off the front goes through the virtual
 * DiscardBytes, which then tells the removal handler.
 */
#include "connection/IdBuffer.h"

#include <algorithm>
#include <cstring>

namespace quillet {

std::int64_t TIdSimpleBuffer::Read(void* ABuffer, std::int64_t ACount) {
  const auto available = static_cast<std::int64_t>(FData.size() - FPosition);
  // A negative count reads nothing, and a count past the bytes after the position is cut short:
  // asking for 10 with 4 left reads 4.
  const std::int64_t n = std::clamp<std::int64_t>(ACount, 0, available);
  if (n > 0) {
    std::memcpy(ABuffer, FData.data() + FPosition, static_cast<std::size_t>(n));
    FPosition += static_cast<std::size_t>(n);
  }
  return n;
}

std::int64_t TIdSimpleBuffer::Write(const void* ABuffer, std::int64_t ACount) {
  if (ACount <= 0) {
    return 0;
  }
  // Writing past the end grows the block; writing inside it overwrites in place.
  const std::size_t end = FPosition + static_cast<std::size_t>(ACount);
  if (end > FData.size()) {
    FData.resize(end);
  }
  std::memcpy(FData.data() + FPosition, ABuffer, static_cast<std::size_t>(ACount));
  FPosition = end;
  return ACount;
}

std::int64_t TIdSimpleBuffer::Seek(std::int64_t AOffset, TSeekOrigin AOrigin) {
  const auto origin = static_cast<std::int64_t>(Origin());
  std::int64_t target = AOffset;
  switch (AOrigin) {
  case TSeekOrigin::soBeginning:
    break;
  case TSeekOrigin::soCurrent:
    target += static_cast<std::int64_t>(FPosition) - origin;
    break;
  case TSeekOrigin::soEnd:
    target += static_cast<std::int64_t>(FData.size()) - origin;
    break;
  }
  // Offsets are relative to the origin and clamped at it, so seeking to -5 from the beginning
  // lands on the first unread byte and returns 0.
  FPosition = static_cast<std::size_t>(origin + std::max<std::int64_t>(0, target));
  return static_cast<std::int64_t>(FPosition) - origin;
}

void TIdSimpleBuffer::SetSize(std::int64_t ANewSize) {
  FData.resize(Origin() + static_cast<std::size_t>(std::max<std::int64_t>(0, ANewSize)));
  FPosition = std::min(FPosition, FData.size());
}

std::string TIdSimpleBuffer::TakeString(int ACount) {
  if (ACount > UnreadSize()) {
    throw EIdNotEnoughDataInBuffer(RSNotEnoughDataInBuffer);
  }
  if (ACount <= 0) {
    return {};
  }
  std::string result(DataStart(), static_cast<std::size_t>(ACount));
  DiscardBytes(ACount);
  return result;
}

void TIdSimpleBuffer::DiscardBytes(int ACount) {
  if (ACount > UnreadSize()) {
    throw EIdNotEnoughDataInBuffer(RSNotEnoughDataInBuffer);
  }
  if (ACount < 0) {
    return;
  }
  const auto n = static_cast<std::size_t>(ACount);
  FData.erase(0, n);
  // The position shifts back with the data and stops at 0 if it lay inside the removed bytes.
  FPosition = FPosition > n ? FPosition - n : 0;
  DoBytesRemoved(ACount);
}

void TIdSimpleBuffer::ClearAll() {
  FData.clear();
  FPosition = 0;
}

void TIdSimpleBuffer::DoBytesRemoved(int ACount) {
  if (FBytesRemovedHandler) {
    FBytesRemovedHandler(*this, ACount);
  }
}

void TIdManagedBuffer::DiscardBytes(int ACount) {
  if (ACount > UnreadSize()) {
    throw EIdNotEnoughDataInBuffer(RSNotEnoughDataInBuffer);
  }
  if (ACount < 0) {
    return;
  }
  // Taking every unread byte empties the block outright, which also zeroes ConsumedBytes.
  if (ACount == UnreadSize()) {
    ClearAll();
  } else {
    FConsumedBytes += ACount;
    // A position left inside the consumed bytes moves up to the new origin.
    FPosition = std::max(FPosition, Origin());
    // With the default threshold of 32768, consumed bytes stay in the block until that many pile
    // up; then one erase moves the unread rest to the front and the position follows.
    if (FConsumedBytes >= FCompactThreshold) {
      const std::size_t consumed = Origin();
      FData.erase(0, consumed);
      FPosition -= consumed;
      FConsumedBytes = 0;
    }
  }
  DoBytesRemoved(ACount);
}

void TIdManagedBuffer::ClearAll() {
  TIdSimpleBuffer::ClearAll();
  FConsumedBytes = 0;
}

} // namespace quillet
