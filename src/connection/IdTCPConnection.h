#pragma once

#include "connection/IdBuffer.h"
#include "connection/IdIOHandler.h"
#include "core/IdComponent.h"
#include "core/IdRFCReply.h"
#include "platform/StringList.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace quillet {

class TIdIOHandlerSocket;

QUILLET_EXCEPTION(EIdNotConnected, EIdTCPConnectionError);
QUILLET_EXCEPTION(EIdReadTimeout, EIdTCPConnectionError);
QUILLET_EXCEPTION(EIdReadLnMaxLineLengthExceeded, EIdTCPConnectionError);
QUILLET_EXCEPTION(EIdNoDataToRead, EIdTCPConnectionError);
QUILLET_EXCEPTION(EIdFileNotFound, EIdTCPConnectionError);

// A numeric reply that was not among the allowed ones (client side).
class EIdProtocolReplyError : public EIdException {
public:
  EIdProtocolReplyError(int AReplyErrorCode, std::string AMessage)
      : EIdException(std::move(AMessage)), FReplyErrorCode(AReplyErrorCode) {}
  const char* ClassName() const noexcept override { return "EIdProtocolReplyError"; }
  int ReplyErrorCode() const noexcept { return FReplyErrorCode; }

private:
  int FReplyErrorCode;
};

inline constexpr const char* RSNotConnected = "Not Connected";
inline constexpr const char* RSReadTimeout = "Read Timeout";
inline constexpr const char* RSReadLnMaxLineLengthExceeded = "Max line length exceeded.";
inline constexpr const char* RSNoDataToRead = "No data to read.";
inline constexpr const char* RSFileNotFound = "File \"%s\" not found";

enum TIdMaxLineAction { maException, maSplit };

// A hook object that may rewrite every chunk a connection receives or sends, and is told
// when the connection drops its socket.
class TIdConnectionIntercept : public TIdBaseComponent {
public:
  using TIdBaseComponent::TIdBaseComponent;

  // AChunk holds the chunk's bytes, positioned at 0; its size afterwards is the new count.
  virtual void Receive(TIdSimpleBuffer& AChunk) = 0;
  virtual void Send(TIdSimpleBuffer& AChunk) = 0;
  virtual void Disconnect() = 0;
};

class TIdTCPConnection;
using TIdConnectionNotifyEvent = std::function<void(TIdTCPConnection* ASender)>;

// The buffered byte connection. Every received byte passes through PendingInput; reads
// are served from there and wait on the transport only when it cannot satisfy them.
// Writes go straight to the transport unless the output buffer is open.
//
// One thread uses a connection. The only exception is DropSocket, which another thread
// may run at any time to end a blocked read or write.
class TIdTCPConnection : public TIdComponent {
public:
  explicit TIdTCPConnection(TComponent* AOwner = nullptr);
  ~TIdTCPConnection() override;

  // --- properties
  bool ASCIIFilter() const { return FASCIIFilter; }
  void SetASCIIFilter(bool AValue) { FASCIIFilter = AValue; }
  TIdConnectionIntercept* Intercept() const { return FIntercept; }
  void SetIntercept(TIdConnectionIntercept* AValue);
  TIdIOHandler* IOHandler() const { return FIOHandler; }
  // Frees the previous handler when the connection owned it.
  void SetIOHandler(TIdIOHandler* AValue);
  bool OwnsIOHandler() const { return FOwnsIOHandler; }
  void SetOwnsIOHandler(bool AValue) { FOwnsIOHandler = AValue; }
  // IOHandler when that is a socket transport, none otherwise.
  TIdIOHandlerSocket* SocketHandler() const { return FSocketHandler; }
  int MaxLineLength() const { return FMaxLineLength; }
  void SetMaxLineLength(int AValue) { FMaxLineLength = AValue; }
  TIdMaxLineAction MaxLineAction() const { return FMaxLineAction; }
  void SetMaxLineAction(TIdMaxLineAction AValue) { FMaxLineAction = AValue; }
  // Milliseconds; 0 waits without limit.
  int ReadTimeout() const { return FReadTimeout; }
  void SetReadTimeout(int AValue) { FReadTimeout = AValue; }
  int RecvBufferSize() const { return FRecvBufferSize; }
  void SetRecvBufferSize(int AValue) { FRecvBufferSize = AValue; }
  int SendBufferSize() const { return FSendBufferSize; }
  void SetSendBufferSize(int AValue) { FSendBufferSize = AValue; }

  bool PeerClosed() const { return FPeerClosed.load(); }
  TIdRFCReply& GreetingReply() { return FGreetingReply; }
  TIdRFCReply& LastReply() { return FLastReply; }
  TIdManagedBuffer& PendingInput() { return FPendingInput; }
  bool LineWasSplit() const { return FLineWasSplit; }
  bool LineIncomplete() const { return FLineIncomplete; }
  // None while the output buffer is closed.
  TIdSimpleBuffer* OutputBuffer() const { return FOutputBuffer.get(); }
  int OutputThreshold() const { return FOutputThreshold; }

  TIdConnectionNotifyEvent OnDisconnected;

  // --- state
  virtual void NotifyDisconnected();
  // Makes the object reusable: empty input buffer, PeerClosed cleared.
  virtual void ClearConnectionState();
  // Notices a closed peer: drops the socket and reports the close once. Raises
  // EIdConnClosedGracefully when asked to and nothing is buffered (or the buffer is to be
  // ignored).
  virtual void DetectDisconnect(bool ARaiseIfDisconnected, bool AIgnoreBuffer);
  // Takes in what has arrived and notices a closed peer without waiting.
  virtual void ProbeDisconnect(bool ARaiseIfDisconnected);
  virtual bool IsConnected();

  // --- input
  // Receives one chunk into PendingInput. Answers its size, 0 when the connection turned
  // out closed, -1 on a time-out that is not to raise. ATimeout -1 stands for ReadTimeout.
  virtual int FillInputBuffer(bool ARaiseIfDisconnected, int ATimeout, bool ARaiseOnTimeout);
  // A line without its terminator (empty: LF, which also takes off one CR before it).
  // -1 stands for ReadTimeout and MaxLineLength. Answers the empty text with
  // LineIncomplete set when the peer closes in the middle of a line.
  virtual std::string ReadTextLine(std::string_view ATerminator = {}, int ATimeout = -1,
                                   int AMaxLineLength = -1);
  virtual std::string ReadAll();
  void ReadBlock(void* ABuffer, int ACount);
  std::int32_t ReadInt32(bool AConvert = true);
  // The next line that is not blank after trimming, within AAttempts lines.
  std::string ReadNonEmptyLine(int AAttempts);
  // Reads lines up to one that equals ADelimiter exactly, which is consumed and not
  // added. With AIsRFCMessage a line starting with ".." loses its first character.
  // Either destination may be none, which only counts the lines.
  void ReadLinesUntil(TStringList* ADestination, int& VLineCount, std::string_view ADelimiter,
                      bool AIsRFCMessage);
  void ReadLinesUntil(TStream* ADestination, int& VLineCount, std::string_view ADelimiter,
                      bool AIsRFCMessage);
  // ACount bytes into AStream at its position; -1 with AReadUntilDisconnect reads until the
  // peer closes, -1 without it reads a 4-byte size prefix first. On every way out the
  // stream ends at the last byte written.
  void ReadToStream(TStream& AStream, int ACount = -1, bool AReadUntilDisconnect = false);
  // One receive if connected, then everything buffered.
  std::string ReadAvailable();

  // --- client-side replies
  virtual int CheckReplyCode(int ACode, const std::vector<int>& AAllowedCodes);
  virtual int ReadReply(const std::vector<int>& AAllowedCodes);
  void ReadReplyLines();
  [[noreturn]] virtual void ThrowReplyError();
  template <typename E>
  [[noreturn]] void ThrowReplyErrorAs() {
    throw E(ReplyErrorText());
  }
  virtual int SendCommand(std::string_view AText, const std::vector<int>& AAllowedCodes);

  // --- output
  virtual void WriteText(std::string_view AText);
  virtual void WriteTextLine(std::string_view AText);
  // Hands every byte to the transport before it returns, unless the output buffer is
  // open and AWriteNow is false. AMoreFollows tells the transport that the caller sends
  // more at once (see TIdIOHandler::SendChunkMore).
  void WriteBlock(const void* ABuffer, int ACount, bool AWriteNow = false,
                  bool AMoreFollows = false);
  void WriteInt32(std::int32_t AValue, bool AConvert = true);
  // Chunks of SendBufferSize from the stream's position (from 0 with AAll) up to AStream's
  // end (ASize 0) or ASize bytes on.
  virtual void WriteFromStream(TStream& AStream, bool AAll = true, bool AWriteByteCount = false,
                               std::int64_t ASize = 0);
  // Answers the file's size. Raises EIdFileNotFound for a missing file.
  virtual std::int64_t WriteFileContents(const std::string& AFileName, bool AAllowDirect = true);
  void WriteReply(TIdRFCReply& AReply);
  void WriteDotTerminatedLines(const TStringList& ALines);
  // Collects writes until CloseOutputBuffer; with AThreshold above 0, every write that
  // brings the buffer to AThreshold bytes sends that many.
  void OpenOutputBuffer(int AThreshold = -1);
  // Sends the first ACount buffered bytes (-1: all). Nothing when no buffer is open.
  void FlushOutputBuffer(int ACount = -1, bool AMoreFollows = false);
  // Flushes and closes the buffer, which is closed even when the flush raises. With
  // AMoreFollows the caller promises another write right after, which the buffered bytes
  // may wait for.
  void CloseOutputBuffer(bool AMoreFollows = false);
  void DiscardOutputBuffer();

  // --- closing
  // Closes the transport without any event. Safe to run from another thread while the
  // owner waits in a read or write, which then raises.
  virtual void DropSocket();
  // Closes with the hsDisconnecting and hsDisconnected reports and OnDisconnected, and
  // frees an owned transport.
  virtual void DropConnection();

protected:
  void Notification(TComponent* AComponent, TOperation AOperation) override;

private:
  std::string ReplyErrorText();
  void ReadLinesInto(TStringList* AList, TStream* AStream, int& VLineCount,
                     std::string_view ADelimiter, bool AIsRFCMessage);
  void SendDirect(const char* AData, int ACount, bool AMoreFollows);
  // Raises the socket error of a failed send; a peer that has gone also closes the socket.
  void CheckSendResult(int AResult);
  // Detaches the transport under FDropLock so that a DropSocket from another thread
  // never reaches a freed one; answers it.
  TIdIOHandler* DetachIOHandler();

  bool FASCIIFilter = false;
  TIdConnectionIntercept* FIntercept = nullptr; // not owned
  TIdIOHandler* FIOHandler = nullptr;           // owned when FOwnsIOHandler
  int FMaxLineLength = 16384;
  TIdMaxLineAction FMaxLineAction = maException;
  int FReadTimeout = 0;
  int FRecvBufferSize = 32768;
  int FSendBufferSize = 32768;
  std::atomic<bool> FPeerClosed{false};
  // Held by value: a connection per request makes their allocations count.
  TIdRFCReply FGreetingReply{nullptr};
  bool FOwnsIOHandler = false;
  TIdManagedBuffer FPendingInput;
  TIdRFCReply FLastReply{nullptr};
  bool FLineWasSplit = false;
  bool FLineIncomplete = false;
  // What the intercept sees of one receive.
  TIdSimpleBuffer FReceiveChunk;
  std::unique_ptr<char[]> FReceiveSpace;
  int FReceiveSpaceSize = 0;
  TIdIOHandlerSocket* FSocketHandler = nullptr; // not owned
  std::unique_ptr<TIdSimpleBuffer> FOutputBuffer;
  int FOutputThreshold = -1;
  // Serialises DropSocket (which may come from another thread) with changes of
  // FIOHandler and FIntercept. The owner thread reads both without it.
  std::mutex FDropLock;
};

} // namespace quillet
