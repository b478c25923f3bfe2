/*
 * Implements the buffered connection. FillInputBuffer receives chunks from the transport, passes
 * them through the intercept and the ASCII filter, and appends them to FPendingInput, from which
 * every reader (lines, blocks, streams, replies) takes its bytes. Writes go through WriteBlock,
 * which either appends to the open output buffer and flushes at the threshold, or goes to
 * SendDirect, which loops until every byte is taken. DetectDisconnect runs around reads and writes
 * to turn a peer close into a single drop and report, raising EIdConnClosedGracefully once nothing
 * readable remains. FDropLock orders swaps of FIOHandler and FIntercept against a DropSocket from
 * another thread.
 */
#include "connection/IdTCPConnection.h"

#include "connection/IdIOHandlerSocket.h"
#include "connection/IdStream.h"
#include "platform/SysUtils.h"
#include "protocol/IdGlobal.h"
#include "socket/IdStack.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <sys/stat.h>

namespace quillet {

namespace {

// Receive errors that mean the peer has gone rather than a failure.
constexpr std::initializer_list<int> kReceivePeerErrors = {Id_WSAESHUTDOWN, Id_WSAECONNABORTED};
// Send errors after which the socket is closed before the error is raised.
constexpr std::initializer_list<int> kSendPeerErrors = {Id_WSAESHUTDOWN, Id_WSAECONNABORTED,
                                                        Id_WSAECONNRESET};

} // namespace

TIdTCPConnection::TIdTCPConnection(TComponent* AOwner)
    : TIdComponent(AOwner),
      // Read progress counts the bytes the reader takes, not the bytes received.
      FPendingInput([this](TIdSimpleBuffer&, int ACount) { AddWork(wmRead, ACount); }) {}

// DropSocket comes first so the transport is closed and the intercept told before an owned handler
// is freed; a handler the connection does not own is only closed and stays with its owner.
TIdTCPConnection::~TIdTCPConnection() {
  DropSocket();
  if (FOwnsIOHandler) {
    delete DetachIOHandler();
  }
}

void TIdTCPConnection::SetIntercept(TIdConnectionIntercept* AValue) {
  // The swap happens under FDropLock so a concurrent DropSocket sees either the old intercept or
  // the new one; the free-notification calls run outside the lock.
  TIdConnectionIntercept* old = nullptr;
  {
    std::lock_guard lock(FDropLock);
    old = FIntercept;
    FIntercept = AValue;
  }
  if (old) {
    RemoveFreeNotification(old);
  }
  if (AValue) {
    FreeNotification(AValue);
  }
}

void TIdTCPConnection::SetIOHandler(TIdIOHandler* AValue) {
  // Without this return, setting the handler already held while owning it would delete it through
  // the old-handler path and keep the dangling pointer.
  if (AValue == FIOHandler) {
    return;
  }
  TIdIOHandler* old = nullptr;
  {
    std::lock_guard lock(FDropLock);
    old = FIOHandler;
    FIOHandler = AValue;
    // dynamic_cast answers none for a transport that is not a socket one, so SocketHandler always
    // follows IOHandler.
    FSocketHandler = dynamic_cast<TIdIOHandlerSocket*>(AValue);
  }
  if (old) {
    RemoveFreeNotification(old);
    // Any DropSocket that held the old pointer kept FDropLock for its whole use, so it has
    // finished before the swap above, and freeing here cannot race it.
    if (FOwnsIOHandler) {
      delete old;
    }
  }
  // Ownership never carries over to a new handler; a caller that wants the connection to free it
  // sets OwnsIOHandler after this call.
  FOwnsIOHandler = false;
  if (AValue) {
    FreeNotification(AValue);
  }
}

TIdIOHandler* TIdTCPConnection::DetachIOHandler() {
  TIdIOHandler* handler = nullptr;
  {
    std::lock_guard lock(FDropLock);
    handler = FIOHandler;
    FIOHandler = nullptr;
    FSocketHandler = nullptr;
  }
  // The returned handler is the caller's to free or keep; the destructor and DropConnection test
  // FOwnsIOHandler before calling and delete what comes back.
  FOwnsIOHandler = false;
  if (handler) {
    RemoveFreeNotification(handler);
  }
  return handler;
}

void TIdTCPConnection::Notification(TComponent* AComponent, TOperation AOperation) {
  // A referenced handler or intercept is being destroyed elsewhere: the pointers are cleared under
  // the lock so neither the owner thread nor DropSocket touches it afterwards, and ownership is
  // cleared so nothing frees it a second time.
  if (AOperation == opRemove) {
    std::lock_guard lock(FDropLock);
    if (AComponent == FIOHandler) {
      FIOHandler = nullptr;
      FSocketHandler = nullptr;
      FOwnsIOHandler = false;
    }
    if (AComponent == FIntercept) {
      FIntercept = nullptr;
    }
  }
  TIdComponent::Notification(AComponent, AOperation);
}

// ---------------------------------------------------------------------------- state

void TIdTCPConnection::NotifyDisconnected() {
  if (OnDisconnected) {
    OnDisconnected(this);
  }
}

void TIdTCPConnection::ClearConnectionState() {
  // Unread bytes are thrown away along with the rest of the input buffer.
  FPendingInput.ClearAll();
  FPeerClosed = false;
}

void TIdTCPConnection::DetectDisconnect(bool ARaiseIfDisconnected, bool AIgnoreBuffer) {
  bool disconnected = false;
  // Only a known peer close with a transport still present counts here. The first call finds the
  // channel open, closes it and reports hsDisconnected and OnDisconnected; later calls find it
  // closed and only mark it disconnected, so the report happens once. With no transport at all,
  // disconnected stays false and nothing is raised.
  if (FPeerClosed || !FIOHandler) {
    if (FIOHandler) {
      if (FIOHandler->IsOpen()) {
        DropSocket();
        ReportStatus(hsDisconnected);
        NotifyDisconnected();
      }
      disconnected = true;
    }
  } else {
    // The transport's own state decides on this path, and no event is reported.
    disconnected = !FIOHandler->IsOpen();
  }
  // The raise waits until buffered input is consumed, so bytes that arrived before the close can
  // still be read; AIgnoreBuffer raises whatever is buffered.
  if (disconnected && ARaiseIfDisconnected && (FPendingInput.UnreadSize() == 0 || AIgnoreBuffer)) {
    throw EIdConnClosedGracefully(RSConnectionClosedGracefully);
  }
}

void TIdTCPConnection::ProbeDisconnect(bool ARaiseIfDisconnected) {
  // A 1 ms wait that does not raise on time-out returns at once when nothing is pending; a receive
  // of 0 bytes marks the peer closed, and the DetectDisconnect inside the fill drops the socket.
  FillInputBuffer(ARaiseIfDisconnected, 1, false);
}

bool TIdTCPConnection::IsConnected() {
  // A pending peer close is turned into a dropped socket first, so the answer below already
  // reflects it.
  DetectDisconnect(false, false);
  return FIOHandler && FIOHandler->IsOpen();
}

// ---------------------------------------------------------------------------- input

int TIdTCPConnection::FillInputBuffer(bool ARaiseIfDisconnected, int ATimeout,
                                      bool ARaiseOnTimeout) {
  if (ATimeout == IdTimeoutDefault) {
    // For example ReadTimeout 0 becomes IdTimeoutInfinite and ReadTimeout 5000 stays 5000 ms.
    ATimeout = FReadTimeout == 0 ? IdTimeoutInfinite : FReadTimeout;
  }
  DetectDisconnect(ARaiseIfDisconnected, false);
  // When the connection is closed but bytes are still buffered, DetectDisconnect does not raise,
  // so the caller gets EIdNotConnected here, or 0 without raising.
  if (!IsConnected()) {
    if (ARaiseIfDisconnected) {
      throw EIdNotConnected(RSNotConnected);
    }
    return 0;
  }
  int n = 0;
  // The loop repeats while a receive adds nothing and the connection stays open, for instance when
  // the intercept consumed every byte of a chunk; a peer close sets FPeerClosed, gets the socket
  // dropped and so ends the loop with 0.
  do {
    // A false answer is the time-out, reported as -1 unless asked to raise.
    if (!FIOHandler->CanRead(ATimeout)) {
      if (ARaiseOnTimeout) {
        throw EIdReadTimeout(RSReadTimeout);
      }
      return -1;
    }
    // Received into space that is not cleared first: zeroing the whole buffer size for
    // every receive cost more than the rest of a small request.
    if (FReceiveSpaceSize != FRecvBufferSize) {
      // The space is reallocated only when RecvBufferSize changed since the last receive; max with
      // 1 keeps the array non-empty when the size is 0 or less.
      FReceiveSpace.reset(new char[static_cast<std::size_t>(std::max(FRecvBufferSize, 1))]);
      FReceiveSpaceSize = FRecvBufferSize;
    }
    n = FIOHandler->RecvChunk(FReceiveSpace.get(), FRecvBufferSize);
    // Set on every receive, so a later chunk clears an earlier value; only a 0-byte receive means
    // an orderly close.
    FPeerClosed = n == 0;
    int peerError = 0;
    // A result that CheckSocketResult reports as one of kReceivePeerErrors is treated as an empty
    // receive and the socket is dropped.
    if (n != 0 && SocketStack->CheckSocketResult(n, kReceivePeerErrors, &peerError)) {
      n = 0;
      DropSocket();
      // Bytes that arrived before the error stay readable; the error comes with the
      // read that finds nothing left.
      if (FPendingInput.UnreadSize() == 0) {
        SocketStack->ThrowSocketError(peerError);
      }
    }
    if (n > 0) {
      char* data = FReceiveSpace.get();
      // The intercept runs before the filter, so the filter sees the rewritten bytes; the count
      // becomes what the intercept left unread in FReceiveChunk, which may be 0.
      if (FIntercept) {
        FReceiveChunk.SetSize(0);
        FReceiveChunk.WriteBuffer(data, n);
        FReceiveChunk.SetPosition(0);
        FIntercept->Receive(FReceiveChunk);
        n = FReceiveChunk.UnreadSize();
        data = FReceiveChunk.DataStart();
      }
      if (FASCIIFilter) {
        // Clears the high bit of each byte, for example 0xC3 becomes 0x43.
        for (int i = 0; i < n; ++i) {
          data[i] = static_cast<char>(data[i] & 0x7F);
        }
      }
      // Readers may leave the position anywhere, so new bytes are appended after everything still
      // unread.
      FPendingInput.Seek(0, TSeekOrigin::soEnd);
      FPendingInput.WriteBuffer(data, n);
    }
    // Catches a close that this receive revealed, dropping the socket and reporting it.
    DetectDisconnect(ARaiseIfDisconnected, false);
  } while (n == 0 && IsConnected());
  return n;
}

std::string TIdTCPConnection::ReadTextLine(std::string_view ATerminator, int ATimeout,
                                           int AMaxLineLength) {
  if (AMaxLineLength == -1) {
    AMaxLineLength = FMaxLineLength;
  }
  // An empty terminator means LF, which also enables the CR stripping below.
  const std::string_view terminator = ATerminator.empty() ? std::string_view("\n") : ATerminator;
  const int termLength = static_cast<int>(terminator.size());
  FLineWasSplit = false;
  FLineIncomplete = false;
  int found = 0;   // 1-based position of the terminator in the unread bytes
  int scanned = 0; // unread bytes already searched
  while (found == 0) {
    const int unread = FPendingInput.UnreadSize();
    if (unread > 0) {
      // Only the new bytes, plus enough before them to find a terminator cut in two.
      const int from = std::max(0, scanned - (termLength - 1));
      // FindInMemory answers a 1-based position within the searched slice, 0 when absent. Example:
      // terminator CR LF, 10 bytes scanned, so from is 9; a CR at offset 9 with an LF just arrived
      // is found at slice position 1, giving found 10 and a line of 9 bytes.
      const int position = FindInMemory(terminator, FPendingInput.DataStart() + from,
                                        static_cast<std::size_t>(unread - from));
      if (position > 0) {
        found = position + from;
      }
      scanned = unread;
    }
    // The limit is checked even before a terminator is found, so a peer that never sends one
    // cannot grow the buffer past it. Example: limit 16384 with 20000 bytes and no LF raises, or
    // with maSplit answers the first 16384 bytes with LineWasSplit set; a limit of 0 means none.
    const int lineLength = found > 0 ? found - 1 : scanned;
    if (AMaxLineLength != 0 && lineLength > AMaxLineLength) {
      if (FMaxLineAction == maException) {
        throw EIdReadLnMaxLineLengthExceeded(RSReadLnMaxLineLengthExceeded);
      }
      FLineWasSplit = true;
      return FPendingInput.TakeString(AMaxLineLength);
    }
    if (found == 0) {
      // A close already noticed raises here even with a partial line buffered; a close that
      // happens during the fill returns 0 with the partial line left buffered, reported through
      // LineIncomplete. A time-out raises EIdReadTimeout only when the default timeout applies.
      DetectDisconnect(true, true);
      if (FillInputBuffer(true, ATimeout, ATimeout == IdTimeoutDefault) == 0) {
        FLineIncomplete = true;
        return {};
      }
    }
  }
  // Takes the line with its terminator and cuts the terminator off. Example: "AB\r\n" with the LF
  // terminator gives found 4, takes 4 bytes, drops the LF and then the CR, answering "AB".
  std::string line = FPendingInput.TakeString(found + termLength - 1);
  line.resize(line.size() - terminator.size());
  if (terminator == "\n" && !line.empty() && line.back() == '\r') {
    line.pop_back();
  }
  return line;
}

void TIdTCPConnection::ReadBlock(void* ABuffer, int ACount) {
  if (ACount <= 0 || !ABuffer) {
    return;
  }
  // The fill raises on time-out and on a close it notices; DetectDisconnect then raises if the
  // peer closed with fewer than ACount bytes buffered, which leaves those bytes unread instead of
  // looping forever.
  while (FPendingInput.UnreadSize() < ACount) {
    FillInputBuffer(true, IdTimeoutDefault, true);
    DetectDisconnect(true, true);
  }
  // All ACount bytes are copied at once or none are, since every failure raises above.
  std::memcpy(ABuffer, FPendingInput.DataStart(), static_cast<std::size_t>(ACount));
  FPendingInput.DiscardBytes(ACount);
}

std::int32_t TIdTCPConnection::ReadInt32(bool AConvert) {
  std::uint32_t value = 0;
  ReadBlock(&value, 4);
  if (AConvert) {
    // The four bytes arrive in wire order; with AConvert, bytes 00 00 01 00 give 256.
    value = SocketStack->NetToHostLong(value);
  }
  return static_cast<std::int32_t>(value);
}

void TIdTCPConnection::ReadToStream(TStream& AStream, int ACount, bool AReadUntilDisconnect) {
  if (ACount == -1 && !AReadUntilDisconnect) {
    ACount = ReadInt32();
  }
  // The stream is not sized to ACount beforehand: the count comes from the peer, and
  // memory must grow only with the bytes that actually arrive.
  int remaining = AReadUntilDisconnect ? INT_MAX : ACount;
  // On every way out: the stream ends at the last byte written.
  const auto finish = [&] {
    FinishWork(wmRead);
    if (AStream.Size() > AStream.Position()) {
      AStream.SetSize(AStream.Position());
    }
  };
  // Until disconnect the total is unknown and is announced as 0.
  StartWork(wmRead, AReadUntilDisconnect ? 0 : ACount);
  try {
    // Bytes already buffered are written first, without a receive.
    const int buffered = std::min(FPendingInput.UnreadSize(), remaining);
    if (buffered > 0) {
      AStream.WriteBuffer(FPendingInput.DataStart(), buffered);
      FPendingInput.DiscardBytes(buffered);
      remaining -= buffered;
    }
    // Each block is at most RecvBufferSize. Example: ACount 100000, nothing buffered,
    // RecvBufferSize 32768 reads blocks of 32768, 32768, 32768 and 1696.
    const int chunk = std::min(remaining, FRecvBufferSize);
    std::vector<char> scratch(static_cast<std::size_t>(std::max(chunk, 0)));
    while (remaining > 0 && IsConnected()) {
      int n = std::min(remaining, chunk);
      try {
        ReadBlock(scratch.data(), n);
      } catch (const EIdConnClosedGracefully&) {
        if (!AReadUntilDisconnect) {
          throw;
        }
        // ReadBlock raised with fewer than n bytes buffered, so they fit in scratch; they are
        // written, and the loop then ends because the connection is closed.
        n = FPendingInput.UnreadSize();
        std::memcpy(scratch.data(), FPendingInput.DataStart(), static_cast<std::size_t>(n));
        FPendingInput.ClearAll();
      }
      if (n > 0) {
        AStream.WriteBuffer(scratch.data(), n);
        remaining -= n;
      }
    }
  } catch (...) {
    finish();
    throw;
  }
  finish();
}

void TIdTCPConnection::ReadLinesInto(TStringList* AList, TStream* AStream, int& VLineCount,
                                     std::string_view ADelimiter, bool AIsRFCMessage) {
  VLineCount = 0;
  StartWork(wmRead, 0);
  try {
    for (;;) {
      // Read with LF, so CR LF lines arrive without their CR as well.
      std::string line = ReadTextLine("\n", IdTimeoutDefault, -1);
      // Compared exactly and case-sensitively, for example "." for a dot-terminated body.
      if (line == ADelimiter) {
        break;
      }
      // Example: "..x" becomes ".x" and ".." becomes ".".
      if (AIsRFCMessage && line.starts_with("..")) {
        line.erase(0, 1);
      }
      // Counted even when neither destination is given.
      ++VLineCount;
      if (AList) {
        AList->Add(std::move(line));
      } else if (AStream) {
        // The stream gets each line back with CR LF, whatever terminator it arrived with.
        WriteStreamLine(*AStream, line);
      }
    }
  } catch (...) {
    FinishWork(wmRead);
    throw;
  }
  FinishWork(wmRead);
}

void TIdTCPConnection::ReadLinesUntil(TStringList* ADestination, int& VLineCount,
                                      std::string_view ADelimiter, bool AIsRFCMessage) {
  ReadLinesInto(ADestination, nullptr, VLineCount, ADelimiter, AIsRFCMessage);
}

void TIdTCPConnection::ReadLinesUntil(TStream* ADestination, int& VLineCount,
                                      std::string_view ADelimiter, bool AIsRFCMessage) {
  ReadLinesInto(nullptr, ADestination, VLineCount, ADelimiter, AIsRFCMessage);
}

std::string TIdTCPConnection::ReadNonEmptyLine(int AAttempts) {
  std::string result;
  // Each attempt consumes a line, blank ones included; AAttempts 0 answers the empty text without
  // reading.
  for (int i = 0; i < AAttempts && result.empty(); ++i) {
    result = Trim(ReadTextLine("\n", IdTimeoutDefault, -1));
  }
  return result;
}

std::string TIdTCPConnection::ReadAvailable() {
  if (IsConnected()) {
    // Waits up to the read timeout for one chunk and raises EIdReadTimeout when none comes, but
    // answers quietly when the connection has closed.
    FillInputBuffer(false, IdTimeoutDefault, true);
  }
  return FPendingInput.TakeString(FPendingInput.UnreadSize());
}

std::string TIdTCPConnection::ReadAll() {
  std::string result;
  StartWork(wmRead, 0);
  try {
    // Each round waits for a chunk; the peer's close ends the loop after the last ReadAvailable
    // has taken what was buffered.
    while (IsConnected()) {
      result += ReadAvailable();
    }
  } catch (...) {
    FinishWork(wmRead);
    throw;
  }
  FinishWork(wmRead);
  return result;
}

// ---------------------------------------------------------------------------- replies

void TIdTCPConnection::ReadReplyLines() {
  TStringList lines;
  // Blank lines before a reply are skipped without limit.
  const std::string first = ReadNonEmptyLine(INT_MAX);
  lines.Add(first);
  // A fourth character of '-' opens a multi-line reply that runs until a line starting with the
  // same code and a space, compared case-insensitively; for example "250-a", "250-b", "250 ok". A
  // line shorter than four characters also ends it.
  if (first.size() > 3 && first[3] == '-') {
    const std::string last = first.substr(0, 3) + " ";
    for (;;) {
      const std::string line = ReadNonEmptyLine(INT_MAX);
      lines.Add(line);
      if (line.size() < 4 || SameText(std::string_view(line).substr(0, 4), last)) {
        break;
      }
    }
  }
  FLastReply.ParseReplyLines(lines);
}

int TIdTCPConnection::ReadReply(const std::vector<int>& AAllowedCodes) {
  ReadReplyLines();
  return CheckReplyCode(FLastReply.NumericCode(), AAllowedCodes);
}

int TIdTCPConnection::CheckReplyCode(int ACode, const std::vector<int>& AAllowedCodes) {
  // An empty list accepts any code.
  if (!AAllowedCodes.empty() &&
      std::find(AAllowedCodes.begin(), AAllowedCodes.end(), ACode) == AAllowedCodes.end()) {
    ThrowReplyError();
  }
  return ACode;
}

std::string TIdTCPConnection::ReplyErrorText() {
  std::string text = FLastReply.Text().Text();
  // Only the CR LF after the last line is removed.
  if (text.ends_with("\r\n")) {
    text.resize(text.size() - 2);
  }
  return text;
}

void TIdTCPConnection::ThrowReplyError() {
  throw EIdProtocolReplyError(FLastReply.NumericCode(), ReplyErrorText());
}

int TIdTCPConnection::SendCommand(std::string_view AText, const std::vector<int>& AAllowedCodes) {
  // The command line is sent before the reply is read, whatever codes are allowed.
  WriteTextLine(AText);
  return ReadReply(AAllowedCodes);
}

// ---------------------------------------------------------------------------- output

void TIdTCPConnection::WriteText(std::string_view AText) {
  if (!AText.empty()) {
    WriteBlock(AText.data(), static_cast<int>(AText.size()), false);
  }
}

void TIdTCPConnection::WriteTextLine(std::string_view AText) {
  std::string line;
  line.reserve(AText.size() + 2);
  line.append(AText).append("\r\n");
  WriteText(line);
}

void TIdTCPConnection::WriteBlock(const void* ABuffer, int ACount, bool AWriteNow,
                                  bool AMoreFollows) {
  if (ACount <= 0 || !ABuffer) {
    return;
  }
  // A close known beforehand raises even when unread input is buffered.
  DetectDisconnect(true, true);
  if (!IsConnected()) {
    throw EIdNotConnected(RSNotConnected);
  }
  if (FOutputBuffer && !AWriteNow) {
    FOutputBuffer->Seek(0, TSeekOrigin::soEnd);
    FOutputBuffer->WriteBuffer(ABuffer, ACount);
    // Example: threshold 1000 with 1200 bytes buffered after this write sends 1000 and keeps 200.
    // A threshold of 0 or less only flushes on request.
    if (FOutputThreshold > 0 && FOutputBuffer->UnreadSize() >= FOutputThreshold) {
      FlushOutputBuffer(FOutputThreshold);
    }
    return;
  }
  // A flush arrives here with AWriteNow set, so it never goes back into the buffer it is emptying.
  SendDirect(static_cast<const char*>(ABuffer), ACount, AMoreFollows);
}

void TIdTCPConnection::CheckSendResult(int AResult) {
  int peerError = 0;
  if (SocketStack->CheckSocketResult(AResult, kSendPeerErrors, &peerError)) {
    DropSocket();
    SocketStack->ThrowSocketError(peerError);
  }
}

void TIdTCPConnection::SendDirect(const char* AData, int ACount, bool AMoreFollows) {
  // The intercept rewrites a copy, never the caller's bytes.
  std::unique_ptr<TIdSimpleBuffer> rewritten;
  if (FIntercept) {
    rewritten = std::make_unique<TIdSimpleBuffer>();
    rewritten->WriteBuffer(AData, ACount);
    rewritten->SetPosition(0);
    FIntercept->Send(*rewritten);
    // From here the count is the intercept's output size, which may differ from the caller's.
    AData = rewritten->DataStart();
    ACount = rewritten->UnreadSize();
  }
  int sent = 0;
  // A send may take only part of the bytes; the loop sends the rest from where it stopped.
  while (sent < ACount) {
    const int n = AMoreFollows ? FIOHandler->SendChunkMore(AData + sent, ACount - sent)
                               : FIOHandler->SendChunk(AData + sent, ACount - sent);
    // A 0-byte send is taken as a closed peer, and DetectDisconnect then drops the socket.
    FPeerClosed = n == 0;
    DetectDisconnect(true, false);
    CheckSendResult(n);
    AddWork(wmWrite, n);
    sent += n;
  }
}

void TIdTCPConnection::WriteInt32(std::int32_t AValue, bool AConvert) {
  auto value = static_cast<std::uint32_t>(AValue);
  if (AConvert) {
    // Sent in network byte order with AConvert, mirroring ReadInt32.
    value = SocketStack->HostToNetLong(value);
  }
  WriteBlock(&value, 4, false);
}

void TIdTCPConnection::OpenOutputBuffer(int AThreshold) {
  // An open buffer is replaced together with any bytes it still holds.
  FOutputBuffer = std::make_unique<TIdSimpleBuffer>();
  FOutputThreshold = AThreshold;
}

void TIdTCPConnection::FlushOutputBuffer(int ACount, bool AMoreFollows) {
  if (!FOutputBuffer || FOutputBuffer->UnreadSize() == 0) {
    return;
  }
  const int size = FOutputBuffer->UnreadSize();
  // Example with 1500 buffered: ACount 1000 sends 1000 and keeps 500; ACount 2000 or -1 sends all
  // 1500.
  if (ACount == -1 || ACount > size) {
    WriteBlock(FOutputBuffer->DataStart(), size, true, AMoreFollows);
    FOutputBuffer->ClearAll();
  } else {
    WriteBlock(FOutputBuffer->DataStart(), ACount, true, AMoreFollows);
    FOutputBuffer->DiscardBytes(ACount);
  }
}

void TIdTCPConnection::CloseOutputBuffer(bool AMoreFollows) {
  if (!FOutputBuffer) {
    return;
  }
  try {
    FlushOutputBuffer(-1, AMoreFollows);
  } catch (...) {
    // The buffer is closed on failure too, so unsent bytes are dropped with it.
    FOutputBuffer.reset();
    throw;
  }
  FOutputBuffer.reset();
}

void TIdTCPConnection::DiscardOutputBuffer() {
  if (FOutputBuffer) {
    // The buffer stays open; only its contents go.
    FOutputBuffer->ClearAll();
  }
}

void TIdTCPConnection::WriteFromStream(TStream& AStream, bool AAll, bool AWriteByteCount,
                                       std::int64_t ASize) {
  if (AAll) {
    AStream.SetPosition(0);
  }
  std::int64_t position = AStream.Position();
  // Example: position 100 with ASize 50 gives end 150 and a total of 50; ASize 0 runs to the
  // stream's size.
  const std::int64_t end = ASize == 0 ? AStream.Size() : position + ASize;
  const std::int64_t total = end - position;
  if (AWriteByteCount) {
    WriteInt32(static_cast<std::int32_t>(total));
  }
  // The total is clamped only for the progress report, which takes an int.
  StartWork(wmWrite, static_cast<int>(std::clamp<std::int64_t>(total, INT_MIN, INT_MAX)));
  try {
    std::vector<char> scratch(static_cast<std::size_t>(std::max(FSendBufferSize, 0)));
    for (;;) {
      std::int64_t n = std::min<std::int64_t>(end - position, FSendBufferSize);
      if (n <= 0) {
        break;
      }
      n = AStream.Read(scratch.data(), n);
      if (n <= 0) {
        // A stream that ends before the expected end raises rather than sending fewer bytes than
        // announced.
        throw EIdNoDataToRead(RSNoDataToRead);
      }
      // Goes through WriteBlock, so an open output buffer collects these chunks.
      WriteBlock(scratch.data(), static_cast<int>(n), false);
      position += n;
    }
  } catch (...) {
    FinishWork(wmWrite);
    throw;
  }
  FinishWork(wmWrite);
}

std::int64_t TIdTCPConnection::WriteFileContents(const std::string& AFileName, bool AAllowDirect) {
  struct stat info {};
  // A path that stat cannot read and a directory are both reported as a missing file.
  if (::stat(AFileName.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) {
    throw EIdFileNotFound(Format(RSFileNotFound, AFileName));
  }
  // The direct path bypasses the output buffer, so it is taken only when that holds
  // nothing that should leave first.
  if (FileSendHook && !FIntercept && AAllowDirect && FSocketHandler &&
      (!FOutputBuffer || FOutputBuffer->UnreadSize() == 0)) {
    DetectDisconnect(true, true);
    if (!IsConnected()) {
      throw EIdNotConnected(RSNotConnected);
    }
    const std::uint32_t sent = FileSendHook(FSocketHandler->SocketBinding()->SocketId(), AFileName);
    // A hook answering 0 for a non-empty file is handled as a failed send.
    if (sent == 0 && info.st_size > 0) {
      CheckSendResult(Id_SOCKET_ERROR);
    }
    return sent;
  }
  TFileStream file(AFileName, TFileMode::fmOpenRead);
  // Streams the file from its start in SendBufferSize chunks and answers its size.
  WriteFromStream(file, true, false, 0);
  return file.Size();
}

void TIdTCPConnection::WriteReply(TIdRFCReply& AReply) {
  // A reply without content sends nothing.
  if (AReply.HasContent()) {
    WriteText(AReply.RenderReply());
  }
}

void TIdTCPConnection::WriteDotTerminatedLines(const TStringList& ALines) {
  for (int i = 0; i < ALines.Count(); ++i) {
    const std::string& line = ALines.Strings(i);
    // Only a line equal to "." is doubled, so that it cannot be mistaken for the closing line with
    // a single dot sent after the list.
    WriteTextLine(line == "." ? std::string_view("..") : std::string_view(line));
  }
  WriteTextLine(".");
}

// ---------------------------------------------------------------------------- closing

void TIdTCPConnection::DropSocket() {
  // Holding FDropLock keeps another thread's swap or free of the handler or intercept from
  // happening during the close.
  std::lock_guard lock(FDropLock);
  if (!FIOHandler) {
    return;
  }
  // FPeerClosed is atomic because this may run on another thread; the owner's next
  // DetectDisconnect then treats the connection as gone.
  FPeerClosed = true;
  if (FIntercept) {
    FIntercept->Disconnect();
  }
  FIOHandler->CloseChannel();
}

void TIdTCPConnection::DropConnection() {
  // Order: hsDisconnecting, the close, freeing an owned transport, OnDisconnected, then
  // hsDisconnected; the event and both reports happen even without a transport.
  ReportStatus(hsDisconnecting);
  DropSocket();
  if (FOwnsIOHandler) {
    delete DetachIOHandler();
  }
  NotifyDisconnected();
  ReportStatus(hsDisconnected);
}

} // namespace quillet
