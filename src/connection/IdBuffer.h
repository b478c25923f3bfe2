#pragma once

#include "platform/Stream.h"
#include "socket/IdException.h"

#include <cstdint>
#include <functional>
#include <string>

namespace quillet {

// Errors of the buffered connection.
QUILLET_EXCEPTION(EIdTCPConnectionError, EIdException);
QUILLET_EXCEPTION(EIdNotEnoughDataInBuffer, EIdTCPConnectionError);

inline constexpr const char* RSNotEnoughDataInBuffer = "Not enough data in buffer.";

class TIdSimpleBuffer;
// Told after bytes were taken off the front of a buffer.
using TIdBytesRemovedEvent = std::function<void(TIdSimpleBuffer& ABuffer, int ACount)>;

// A growable byte block with a size and a position, whose front can be taken off.
// Size, position and DataStart refer to the unread part: the bytes from Origin() on.
class TIdSimpleBuffer : public TStream {
public:
  explicit TIdSimpleBuffer(TIdBytesRemovedEvent ABytesRemovedHandler = nullptr)
      : FBytesRemovedHandler(std::move(ABytesRemovedHandler)) {}

  std::int64_t Read(void* ABuffer, std::int64_t ACount) override;
  std::int64_t Write(const void* ABuffer, std::int64_t ACount) override;
  std::int64_t Seek(std::int64_t AOffset, TSeekOrigin AOrigin) override;
  std::int64_t Size() override { return UnreadSize(); }
  void SetSize(std::int64_t ANewSize) override;

  // The first ACount unread bytes as text, then taken off (DiscardBytes).
  // Raises EIdNotEnoughDataInBuffer when fewer are held.
  virtual std::string TakeString(int ACount);
  // Takes ACount bytes off the front; raises EIdNotEnoughDataInBuffer when fewer are held.
  virtual void DiscardBytes(int ACount);
  // Empties the buffer without telling the removal handler.
  virtual void ClearAll();

  int UnreadSize() const { return static_cast<int>(FData.size() - Origin()); }
  const char* DataStart() const { return FData.data() + Origin(); }
  char* DataStart() { return FData.data() + Origin(); }

protected:
  // Index of the first unread byte in the block.
  virtual std::size_t Origin() const { return 0; }
  void DoBytesRemoved(int ACount);

  std::string FData;
  // Index into FData, never before Origin().
  std::size_t FPosition = 0;

private:
  TIdBytesRemovedEvent FBytesRemovedHandler;
};

// The input buffer: bytes taken off the front only advance ConsumedBytes; the unread
// bytes move to the front of the block once CompactThreshold bytes have been consumed,
// so taking many small pieces costs no copying.
class TIdManagedBuffer : public TIdSimpleBuffer {
public:
  using TIdSimpleBuffer::TIdSimpleBuffer;

  void DiscardBytes(int ACount) override;
  void ClearAll() override;

  std::int32_t CompactThreshold() const { return FCompactThreshold; }
  void SetCompactThreshold(std::int32_t AValue) { FCompactThreshold = AValue; }
  std::int32_t ConsumedBytes() const { return FConsumedBytes; }

protected:
  std::size_t Origin() const override { return static_cast<std::size_t>(FConsumedBytes); }

private:
  std::int32_t FCompactThreshold = 32768;
  std::int32_t FConsumedBytes = 0;
};

} // namespace quillet
