#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quillet {

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

// A byte stream: read, write, seek, size, set size, position.
class TStream {
public:
  virtual ~TStream() = default;

  // Bytes actually read or written; never more than ACount.
  virtual std::int64_t Read(void* ABuffer, std::int64_t ACount) = 0;
  virtual std::int64_t Write(const void* ABuffer, std::int64_t ACount) = 0;
  // The new position.
  virtual std::int64_t Seek(std::int64_t AOffset, TSeekOrigin AOrigin) = 0;
  virtual std::int64_t Size();
  virtual void SetSize(std::int64_t ANewSize) = 0;

  std::int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
  void SetPosition(std::int64_t APosition) { Seek(APosition, TSeekOrigin::soBeginning); }

  // Exactly ACount bytes or EReadError / EWriteError.
  void ReadBuffer(void* ABuffer, std::int64_t ACount);
  void WriteBuffer(const void* ABuffer, std::int64_t ACount);
  void WriteText(std::string_view AText) {
    WriteBuffer(AText.data(), static_cast<std::int64_t>(AText.size()));
  }
  // Copies ACount bytes from ASource's position; 0 copies the whole of ASource from its
  // start. Answers the bytes copied.
  std::int64_t CopyFrom(TStream& ASource, std::int64_t ACount);

protected:
  // The position a seek moves to in a stream held in memory (never below 0).
  static std::int64_t SeekTarget(std::int64_t APosition, std::int64_t ASize, std::int64_t AOffset,
                                 TSeekOrigin AOrigin);
};

// A growable block of memory.
class TMemoryStream : public TStream {
public:
  std::int64_t Read(void* ABuffer, std::int64_t ACount) override;
  std::int64_t Write(const void* ABuffer, std::int64_t ACount) override;
  std::int64_t Seek(std::int64_t AOffset, TSeekOrigin AOrigin) override;
  std::int64_t Size() override { return static_cast<std::int64_t>(FData.size()); }
  void SetSize(std::int64_t ANewSize) override;

  void Clear();
  const char* Memory() const { return FData.data(); }
  char* Memory() { return FData.data(); }
  // The whole content as text, whatever the position.
  const std::string& DataString() const { return FData; }

private:
  std::string FData;
  std::int64_t FPosition = 0;
};

// A memory stream made from, and read back as, a text.
class TStringStream : public TMemoryStream {
public:
  TStringStream() = default;
  explicit TStringStream(std::string_view AText);
};

enum class TFileMode { fmOpenRead, fmCreate, fmOpenReadWrite };

// A file on disk. Opening failures raise EFOpenError.
class TFileStream : public TStream {
public:
  TFileStream(const std::string& AFileName, TFileMode AMode);
  ~TFileStream() override;
  TFileStream(const TFileStream&) = delete;
  TFileStream& operator=(const TFileStream&) = delete;

  std::int64_t Read(void* ABuffer, std::int64_t ACount) override;
  std::int64_t Write(const void* ABuffer, std::int64_t ACount) override;
  std::int64_t Seek(std::int64_t AOffset, TSeekOrigin AOrigin) override;
  void SetSize(std::int64_t ANewSize) override;

  int Handle() const { return FHandle; }
  const std::string& FileName() const { return FFileName; }

private:
  std::string FFileName;
  int FHandle = -1;
};

} // namespace quillet
