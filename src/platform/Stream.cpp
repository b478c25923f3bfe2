/*
 * Implements byte streams: base-class helpers built only on the virtual Read, Write, Seek and
 * SetSize, a memory stream keeping its bytes in a std::string with its own position, and a file
 * stream over a POSIX descriptor. ReadBuffer and WriteBuffer turn short transfers into exceptions,
 * and CopyFrom moves data in chunks through them. Memory-stream seeks go through SeekTarget, which
 * clamps below zero, while file seeks go straight to lseek. The file descriptor is opened in the
 * constructor and closed in the destructor.
 */
#include "platform/Stream.h"

#include "platform/Exception.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quillet {

// Finds the size by seeking to the end and back, so any stream whose Seek answers positions gets
// it. For example, at position 10 in a 50-byte stream it answers 50 and restores 10.
std::int64_t TStream::Size() {
  const std::int64_t position = Seek(0, TSeekOrigin::soCurrent);
  const std::int64_t size = Seek(0, TSeekOrigin::soEnd);
  Seek(position, TSeekOrigin::soBeginning);
  return size;
}

void TStream::ReadBuffer(void* ABuffer, std::int64_t ACount) {
  // A zero count skips Read, so an empty request never throws, even at the end. A short read, such
  // as 4 of 8 bytes, throws.
  if (ACount != 0 && Read(ABuffer, ACount) != ACount) {
    throw EReadError("Stream read error");
  }
}

void TStream::WriteBuffer(const void* ABuffer, std::int64_t ACount) {
  if (ACount != 0 && Write(ABuffer, ACount) != ACount) {
    throw EWriteError("Stream write error");
  }
}

std::int64_t TStream::CopyFrom(TStream& ASource, std::int64_t ACount) {
  // Zero means the whole source, so the source is rewound and its previous position is ignored.
  if (ACount == 0) {
    ASource.SetPosition(0);
    ACount = ASource.Size();
  }
  constexpr std::int64_t kChunk = 64 * 1024;
  // A fixed 64 KiB stack buffer serves copies of any length; 150000 bytes go as 65536, 65536 and
  // 18928.
  char buffer[kChunk];
  std::int64_t left = ACount;
  while (left > 0) {
    const std::int64_t n = std::min(left, kChunk);
    // A source that ends early throws here, after earlier chunks were already written; a normal
    // return therefore always answers the full ACount.
    ASource.ReadBuffer(buffer, n);
    WriteBuffer(buffer, n);
    left -= n;
  }
  return ACount;
}

std::int64_t TStream::SeekTarget(std::int64_t APosition, std::int64_t ASize, std::int64_t AOffset,
                                 TSeekOrigin AOrigin) {
  switch (AOrigin) {
  case TSeekOrigin::soBeginning:
    APosition = AOffset;
    break;
  case TSeekOrigin::soCurrent:
    APosition += AOffset;
    break;
  case TSeekOrigin::soEnd:
    APosition = ASize + AOffset;
    break;
  }
  // Positions past the end are allowed, but not below zero: soCurrent with -5 at position 3 gives
  // 0.
  return std::max<std::int64_t>(0, APosition);
}

std::int64_t TMemoryStream::Read(void* ABuffer, std::int64_t ACount) {
  // After a seek past the end, available is negative, and the max turns n into 0.
  const std::int64_t available = Size() - FPosition;
  const std::int64_t n = std::max<std::int64_t>(0, std::min(ACount, available));
  if (n > 0) {
    std::memcpy(ABuffer, FData.data() + FPosition, static_cast<std::size_t>(n));
    FPosition += n;
  }
  return n;
}

std::int64_t TMemoryStream::Write(const void* ABuffer, std::int64_t ACount) {
  if (ACount <= 0) {
    return 0;
  }
  // Writing past the end grows the string, and resize fills the gap with zero bytes. With size 4,
  // position 10 and 2 bytes written, the size becomes 12 and bytes 4..9 are zero.
  const std::int64_t end = FPosition + ACount;
  if (end > Size()) {
    FData.resize(static_cast<std::size_t>(end));
  }
  std::memcpy(FData.data() + FPosition, ABuffer, static_cast<std::size_t>(ACount));
  FPosition = end;
  return ACount;
}

std::int64_t TMemoryStream::Seek(std::int64_t AOffset, TSeekOrigin AOrigin) {
  FPosition = SeekTarget(FPosition, Size(), AOffset, AOrigin);
  return FPosition;
}

void TMemoryStream::SetSize(std::int64_t ANewSize) {
  FData.resize(static_cast<std::size_t>(std::max<std::int64_t>(0, ANewSize)));
  // Shrinking pulls the position back to the new end; growing leaves it alone.
  FPosition = std::min(FPosition, Size());
}

void TMemoryStream::Clear() {
  FData.clear();
  // Unlike SetSize(0), this also releases the reserved memory.
  FData.shrink_to_fit();
  FPosition = 0;
}

TStringStream::TStringStream(std::string_view AText) {
  // WriteText leaves the position at the end, so it is rewound to read the text from its start.
  WriteText(AText);
  SetPosition(0);
}

TFileStream::TFileStream(const std::string& AFileName, TFileMode AMode) : FFileName(AFileName) {
  // O_CLOEXEC keeps the descriptor out of exec'd child processes. The 0644 mode below applies only
  // when fmCreate creates the file, and O_TRUNC empties an existing one.
  int flags = O_CLOEXEC;
  switch (AMode) {
  case TFileMode::fmOpenRead:
    flags |= O_RDONLY;
    break;
  case TFileMode::fmCreate:
    flags |= O_RDWR | O_CREAT | O_TRUNC;
    break;
  case TFileMode::fmOpenReadWrite:
    flags |= O_RDWR;
    break;
  }
  do {
    FHandle = ::open(AFileName.c_str(), flags, 0644);
  } while (FHandle < 0 && errno == EINTR);
  if (FHandle < 0) {
    throw EFOpenError(Format("Cannot open file \"%s\". %s", AFileName, std::strerror(errno)));
  }
}

TFileStream::~TFileStream() {
  if (FHandle >= 0) {
    ::close(FHandle);
  }
}

namespace {

// Repeats a read or write call until ACount bytes moved, the end, or a failure.
template <typename Call>
std::int64_t MoveAll(std::int64_t ACount, Call ACall) {
  // A zero result (end of file) or an error other than EINTR stops the loop with the partial
  // count, which ReadBuffer and WriteBuffer then report as an error.
  std::int64_t total = 0;
  while (total < ACount) {
    const ssize_t n = ACall(total, static_cast<std::size_t>(ACount - total));
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      break;
    }
    total += n;
  }
  return total;
}

} // namespace

std::int64_t TFileStream::Read(void* ABuffer, std::int64_t ACount) {
  auto* out = static_cast<char*>(ABuffer);
  return MoveAll(ACount, [&](std::int64_t done, std::size_t left) {
    return ::read(FHandle, out + done, left);
  });
}

std::int64_t TFileStream::Write(const void* ABuffer, std::int64_t ACount) {
  const auto* in = static_cast<const char*>(ABuffer);
  return MoveAll(ACount, [&](std::int64_t done, std::size_t left) {
    return ::write(FHandle, in + done, left);
  });
}

std::int64_t TFileStream::Seek(std::int64_t AOffset, TSeekOrigin AOrigin) {
  const int whence = AOrigin == TSeekOrigin::soBeginning ? SEEK_SET
                     : AOrigin == TSeekOrigin::soCurrent ? SEEK_CUR
                                                         : SEEK_END;
  // lseek answers the new offset, or -1 on failure, and that value is passed through.
  return ::lseek(FHandle, AOffset, whence);
}

void TFileStream::SetSize(std::int64_t ANewSize) {
  if (::ftruncate(FHandle, ANewSize) != 0) {
    throw EStreamError(Format("Cannot set the size of \"%s\"", FFileName));
  }
  // The position is moved back so that it stays inside the shortened file.
  if (Position() > ANewSize) {
    SetPosition(ANewSize);
  }
}

} // namespace quillet
