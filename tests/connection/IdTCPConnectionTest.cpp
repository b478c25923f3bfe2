/*
 * Drives TIdTCPConnection through TMemoryIOHandler, a transport that plays back scripted chunks,
 * closes and errno values and records each wait and send. The groups cover line reads
 * (terminators, the 16384-byte limit, split mode), closes and receive errors, reads into streams,
 * replies, writes with and without an output buffer, send errors, dropping, and intercepts.
 * Fixture tests share FConn, FHandler and the event log. Table tests build a fresh connection for
 * each case, so no leftover input or closed state carries over.
 */
#include "ConnectionFixture.h"

#include "platform/StringList.h"
#include "socket/IdStack.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <fstream>
#include <thread>
#include <unistd.h>

namespace quillet {
namespace {

// A repeating a–z pattern, so pieces cut at any offset can be compared with substr of the same
// text.
std::string Pattern(std::size_t ALength) {
  std::string text(ALength, '\0');
  for (std::size_t i = 0; i < ALength; ++i) {
    text[i] = static_cast<char>('a' + i % 26);
  }
  return text;
}

// ------------------------------------------------------------------------- lines

struct LineCase {
  // Label for SCOPED_TRACE.
  const char* Name;
  // Each chunk is delivered by one receive.
  std::vector<std::string> Chunks;
  // Empty means the default terminator.
  std::string Terminator;
  // Lines expected, in order.
  std::vector<std::string> Lines;
  // What must stay unread afterwards.
  std::string Left;
};

TEST_F(ConnectionFixture, ReadTextLineCases) {
  // With the default terminator an LF ends the line and one CR just before it is dropped, so
  // "a\r\r\n" gives "a\r". An explicit CR LF terminator removes exactly those two bytes and no
  // further CR.
  const LineCase cases[] = {
      {"CR LF removed", {"GET / HTTP/1.0\r\n"}, "", {"GET / HTTP/1.0"}, ""},
      {"only one CR removed", {"a\r\r\n"}, "", {"a\r"}, ""},
      {"inner CR stays", {"a\rb\n"}, "", {"a\rb"}, ""},
      {"bare LF", {"x\n\n"}, "", {"x", ""}, ""},
      {"two lines in one chunk", {"one\r\ntwo\r\nrest"}, "", {"one", "two"}, "rest"},
      {"line over three chunks", {"ab", "c", "d\r\n"}, "", {"abcd"}, ""},
      {"CR LF terminator takes no further CR", {"a\r\r\n"}, "\r\n", {"a\r"}, ""},
      {"terminator cut between chunks", {"ab\r", "\ncd"}, "\r\n", {"ab"}, "cd"},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TIdTCPConnection conn;
    auto* handler = new TMemoryIOHandler();
    conn.SetIOHandler(handler);
    conn.SetOwnsIOHandler(true);
    for (const std::string& chunk : c.Chunks) {
      handler->AddChunk(chunk);
    }
    for (const std::string& line : c.Lines) {
      EXPECT_EQ(conn.ReadTextLine(c.Terminator), line);
    }
    EXPECT_EQ(std::string(conn.PendingInput().DataStart(),
                          static_cast<std::size_t>(conn.PendingInput().UnreadSize())),
              c.Left);
    // Reading stops at what the lines need: two lines from one chunk cost one wait, and the
    // leftover "rest" does not cause another.
    EXPECT_EQ(handler->Waits().size(), c.Chunks.size()) << "one wait per chunk, none more";
  }
}

TEST_F(ConnectionFixture, MaxLineLengthLimit) {
  struct Case {
    int Length;
    bool WithLF;
    bool Raises;
  };
  // The limit is 16384: a line of exactly that length with its LF passes, and one byte more fails
  // with or without an LF.
  const Case cases[] = {
      {16384, true, false},
      {16385, true, true},
      {16385, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.Length) + (c.WithLF ? " with LF" : " without LF"));
    TIdTCPConnection conn;
    auto* handler = new TMemoryIOHandler();
    conn.SetIOHandler(handler);
    conn.SetOwnsIOHandler(true);
    const std::string line = Pattern(static_cast<std::size_t>(c.Length));
    handler->AddChunk(line + (c.WithLF ? "\n" : ""));
    if (c.Raises) {
      try {
        conn.ReadTextLine();
        ADD_FAILURE() << "no exception";
      } catch (const EIdReadLnMaxLineLengthExceeded& e) {
        EXPECT_STREQ(e.what(), "Max line length exceeded.");
      }
      // A failed read consumes nothing, so the line and its LF stay buffered.
      EXPECT_EQ(conn.PendingInput().UnreadSize(), c.Length + (c.WithLF ? 1 : 0));
    } else {
      EXPECT_EQ(conn.ReadTextLine(), line);
    }
  }
}

// A 16384-byte line with no LF is still within the limit, so the read waits for more and times
// out. Adding "y\n" then makes it 16385 bytes, which exceeds the limit.
TEST_F(ConnectionFixture, LineAtTheLimitWithoutLFKeepsWaiting) {
  FConn.SetReadTimeout(50);
  FHandler->AddChunk(std::string(16384, 'x'));
  EXPECT_THROW(FConn.ReadTextLine(), EIdReadTimeout);
  // The first wait brought the chunk and the second ran out the 50 ms time-out; the bytes stay
  // buffered in between.
  EXPECT_EQ(FHandler->Waits(), (std::vector<int>{50, 50}));
  FHandler->AddChunk("y\n");
  EXPECT_THROW(FConn.ReadTextLine(), EIdReadLnMaxLineLengthExceeded);
}

TEST_F(ConnectionFixture, NoLimitWhenMaxLineLengthIsZero) {
  FConn.SetMaxLineLength(0);
  const std::string line = Pattern(100000);
  FHandler->AddChunk(line + "\n");
  EXPECT_EQ(FConn.ReadTextLine(), line);
}

TEST_F(ConnectionFixture, SplitModeCutsALongLineIntoPieces) {
  // Split mode returns 16384-byte pieces with LineWasSplit set. The last piece, 40000 - 32768 =
  // 7232 bytes, comes with its terminator and the flag cleared.
  FConn.SetMaxLineAction(maSplit);
  const std::string line = Pattern(40000);
  FHandler->AddChunk(line + "\r\nnext\r\n");
  EXPECT_EQ(FConn.ReadTextLine(), line.substr(0, 16384));
  EXPECT_TRUE(FConn.LineWasSplit());
  EXPECT_EQ(FConn.ReadTextLine(), line.substr(16384, 16384));
  EXPECT_TRUE(FConn.LineWasSplit());
  EXPECT_EQ(FConn.ReadTextLine(), line.substr(32768));
  EXPECT_FALSE(FConn.LineWasSplit());
  EXPECT_EQ(FConn.ReadTextLine(), "next");
}

TEST_F(ConnectionFixture, PeerClosingMidLine) {
  FHandler->AddChunk("abc");
  FHandler->AddClose();
  // A close in the middle of a line gives an empty string with LineIncomplete set, not an
  // exception.
  EXPECT_EQ(FConn.ReadTextLine(), "");
  EXPECT_TRUE(FConn.LineIncomplete());
  EXPECT_EQ(Unread(), "abc");
  // A status text first, then OnDisconnected.
  EXPECT_EQ(FLog, (std::vector<std::string>{"status Disconnected.", "disconnected"}));
  // A second read raises instead of returning empty again, and logs nothing new.
  EXPECT_THROW(FConn.ReadTextLine(), EIdConnClosedGracefully);
  EXPECT_EQ(FLog.size(), 2U) << "the close is reported once";
  // Bytes already received stay readable.
  char block[3];
  // Buffered bytes are still served after the close.
  FConn.ReadBlock(block, 3);
  EXPECT_EQ(std::string(block, 3), "abc");
}

TEST_F(ConnectionFixture, PeerClosingWithNothingBuffered) {
  FHandler->AddClose();
  try {
    FConn.ReadTextLine();
    FAIL() << "no exception";
  } catch (const EIdConnClosedGracefully& e) {
    EXPECT_STREQ(e.what(), "Connection Closed Gracefully.");
  }
  char block[1];
  EXPECT_THROW(FConn.ReadBlock(block, 1), EIdConnClosedGracefully);
  EXPECT_FALSE(FConn.IsConnected());
  // The transport was closed exactly once.
  EXPECT_EQ(FHandler->CloseCount(), 1);
}

TEST_F(ConnectionFixture, ReadBlockWaitsForTheWholeCount) {
  FHandler->AddChunk("ab");
  FHandler->AddChunk("cd");
  FHandler->AddClose();
  char block[3];
  // ReadBlock waits across chunks until all 3 bytes are there.
  FConn.ReadBlock(block, 3);
  EXPECT_EQ(std::string(block, 3), "abc");
  // Only "d" remains before the close, so a request for 2 raises and takes nothing.
  EXPECT_THROW(FConn.ReadBlock(block, 2), EIdConnClosedGracefully);
  EXPECT_EQ(Unread(), "d");
}

TEST_F(ConnectionFixture, ReadTimeout) {
  FConn.SetReadTimeout(30);
  try {
    FConn.ReadTextLine();
    FAIL() << "no exception";
  } catch (const EIdReadTimeout& e) {
    EXPECT_STREQ(e.what(), "Read Timeout");
  }
  // 0 waits without limit.
  FConn.SetReadTimeout(0);
  FHandler->AddChunk("x\n");
  EXPECT_EQ(FConn.ReadTextLine(), "x");
  // Each wait is recorded with its time-out; a read time-out of 0 is passed down as
  // IdTimeoutInfinite.
  EXPECT_EQ(FHandler->Waits(), (std::vector<int>{30, IdTimeoutInfinite}));
}

TEST_F(ConnectionFixture, ReceiveErrors) {
  // A reset is a failure: raised as it is, the socket is not dropped first.
  FHandler->AddRecvError(ECONNRESET);
  try {
    FConn.ReadTextLine();
    FAIL() << "no exception";
  } catch (const EIdSocketError& e) {
    // ECONNRESET maps to socket error code 10054.
    EXPECT_EQ(e.SocketErrorCode(), 10054);
  }
  EXPECT_TRUE(FHandler->IsOpen());

  // A shut-down socket counts as a close; bytes that came before stay readable.
  FHandler->AddChunk("ab");
  // ESHUTDOWN after a chunk is handled like the peer closing in the middle of a line.
  FHandler->AddRecvError(ESHUTDOWN);
  EXPECT_EQ(FConn.ReadTextLine(), "");
  EXPECT_TRUE(FConn.LineIncomplete());
  EXPECT_FALSE(FHandler->IsOpen());
  EXPECT_EQ(Unread(), "ab");
}

// With nothing buffered, an abort raises its code, 10053, and unlike the reset above it also
// closes the transport.
TEST_F(ConnectionFixture, AbortWithNothingBufferedRaisesItsNumber) {
  FHandler->AddRecvError(ECONNABORTED);
  try {
    FConn.ReadTextLine();
    FAIL() << "no exception";
  } catch (const EIdSocketError& e) {
    EXPECT_EQ(e.SocketErrorCode(), 10053);
  }
  EXPECT_FALSE(FHandler->IsOpen());
}

TEST_F(ConnectionFixture, ASCIIFilterClearsBitSeven) {
  FConn.SetASCIIFilter(true);
  FHandler->AddChunk("\xC8\x41\n");
  // Clearing bit seven turns 0xC8 into 0x48, that is 'H'; 'A' is already 7-bit and stays.
  EXPECT_EQ(FConn.ReadTextLine(), "\x48\x41");
}

TEST_F(ConnectionFixture, ReadInt32InNetworkOrder) {
  FHandler->AddChunk(std::string("\x00\x00\x01\x00\x12\x34\x56\x78", 8));
  // 00 00 01 00 read in network order is 256. With false, the bytes 12 34 56 78 are read low byte
  // first, giving 0x78563412.
  EXPECT_EQ(FConn.ReadInt32(), 256);
  EXPECT_EQ(FConn.ReadInt32(false), 0x78563412);
}

// ------------------------------------------------------------------------- streams

TEST_F(ConnectionFixture, ReadToStreamCutsTheStreamBackToWhatArrived) {
  // Either way the stream ends at what was written into it. Bytes already in PendingInput are
  // written before the close raises, giving size 4. Bytes that arrive during the call are not
  // written and stay in PendingInput, giving size 0.
  struct Case {
    const char* Name;
    bool Buffered; // the 4 bytes are in PendingInput before the call
    std::int64_t Size;
    std::string Left;
  };
  const Case cases[] = {
      {"bytes already buffered", true, 4, ""},
      {"bytes arriving during the call", false, 0, "wxyz"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TIdTCPConnection conn;
    auto* handler = new TMemoryIOHandler();
    conn.SetIOHandler(handler);
    conn.SetOwnsIOHandler(true);
    if (c.Buffered) {
      handler->AddChunk("wxyz");
      // Pulls the chunk into PendingInput before ReadToStream runs.
      conn.FillInputBuffer(true, -1, true);
    } else {
      handler->AddChunk("wxyz");
    }
    handler->AddClose();
    // A stream with older content past its position is cut back too.
    TStringStream stream(std::string(20, '.'));
    // The stream starts with 20 dots; after the call nothing past the written bytes survives.
    EXPECT_THROW(conn.ReadToStream(stream, 10), EIdConnClosedGracefully);
    EXPECT_EQ(stream.Size(), c.Size);
    EXPECT_EQ(stream.DataString(), std::string("wxyz").substr(0, c.Size));
    EXPECT_EQ(std::string(conn.PendingInput().DataStart(),
                          static_cast<std::size_t>(conn.PendingInput().UnreadSize())),
              c.Left);
  }
}

TEST_F(ConnectionFixture, ReadToStreamForms) {
  // Exactly the count, leaving what follows.
  FHandler->AddChunk("0123");
  FHandler->AddChunk("456789next");
  TStringStream exact;
  FConn.ReadToStream(exact, 10);
  EXPECT_EQ(exact.DataString(), "0123456789");
  // A count of exactly 10 spans two chunks and leaves the rest of the second one unread.
  EXPECT_EQ(Unread(), "next");

  // Count 0 reads nothing, even with bytes buffered.
  TStringStream none;
  FConn.ReadToStream(none, 0);
  EXPECT_EQ(none.Size(), 0);
  EXPECT_EQ(Unread(), "next");

  // A size prefix first.
  FHandler->AddChunk(std::string("\x00\x00\x01\x00", 4) + Pattern(256));
  TStringStream prefixed;
  FConn.ReadToStream(prefixed, 4); // takes "next"
  // -1 with false reads a 4-byte network-order size first: 00 00 01 00 is 256, then 256 pattern
  // bytes follow.
  FConn.ReadToStream(prefixed, -1, false);
  EXPECT_EQ(prefixed.DataString(), "next" + Pattern(256));

  // Until the peer closes, with no exception for the close.
  FHandler->AddChunk("ab");
  FConn.FillInputBuffer(true, -1, true);
  FHandler->AddChunk("cd");
  FHandler->AddChunk(Pattern(40000));
  FHandler->AddClose();
  TStringStream all;
  // -1 with true reads everything until the close, starting with the already buffered "ab", and
  // the close raises nothing.
  FConn.ReadToStream(all, -1, true);
  EXPECT_EQ(all.DataString(), "abcd" + Pattern(40000));
  EXPECT_EQ(FConn.PendingInput().UnreadSize(), 0);
}

TEST_F(ConnectionFixture, ReadToStreamReportsTheBytesTaken) {
  std::vector<std::int32_t> begins;
  FConn.OnWorkBegin = [&](TIdComponent*, TWorkMode, std::int32_t AMax) { begins.push_back(AMax); };
  FHandler->AddChunk("0123456");
  FHandler->AddChunk("789");
  FConn.SetRecvBufferSize(4);
  TStringStream stream;
  FConn.ReadToStream(stream, 10);
  EXPECT_EQ(stream.DataString(), "0123456789");
  EXPECT_EQ(begins, (std::vector<std::int32_t>{10}));
  // One OnWorkBegin with the full count. OnWork reports running totals in steps of the 4-byte
  // receive buffer: 4, 8, then 10.
  EXPECT_EQ(FWork, (std::vector<std::int32_t>{4, 8, 10}));
}

// Peak resident memory of the process, in KiB.
long PeakResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) {
      return std::stol(line.substr(6));
    }
  }
  return -1;
}

// Announcing INT_MAX bytes when only 10 arrive must not grow the peak resident size by 64 MiB (64
// * 1024 KiB) or more, so the announced count is not allocated up front.
TEST_F(ConnectionFixture, AnnouncedCountDoesNotReserveMemory) {
  const long before = PeakResidentKiB();
  ASSERT_GT(before, 0);
  FHandler->AddChunk("0123456789");
  FHandler->AddClose();
  TStringStream stream;
  EXPECT_THROW(FConn.ReadToStream(stream, INT_MAX), EIdConnClosedGracefully);
  EXPECT_EQ(stream.Size(), 0);
  // The 10 bytes stay unread and the stream stays empty.
  EXPECT_EQ(Unread(), "0123456789");
  EXPECT_LT(PeakResidentKiB() - before, 64 * 1024);
}

TEST_F(ConnectionFixture, ReadLinesUntil) {
  FHandler->AddChunk("a\r\n..b\r\n\r\nc\r\n");
  TStringList list;
  int count = -1;
  // An empty terminator stops at the first empty line; count is the number of lines before it.
  // With true, the leading ".." of "..b" becomes ".". The "c" line after the terminator stays
  // unread.
  FConn.ReadLinesUntil(&list, count, "", true);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(list.Text(), "a\r\n.b\r\n");
  EXPECT_EQ(Unread(), "c\r\n");

  FHandler->AddChunk("..x\r\n.\r\n");
  TStringStream stream;
  // With false, "..x" is kept as it is; the buffered "c" line comes first and "." ends the read.
  FConn.ReadLinesUntil(&stream, count, ".", false);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(stream.DataString(), "c\r\n..x\r\n");

  FHandler->AddChunk("1\n2\nEND\n");
  // A null list still counts the two lines and throws them away.
  FConn.ReadLinesUntil(static_cast<TStringList*>(nullptr), count, "END", true);
  EXPECT_EQ(count, 2);
}

TEST_F(ConnectionFixture, ReadAllAndReadAvailable) {
  FHandler->AddChunk("one ");
  FHandler->AddChunk("two");
  // ReadAvailable returns only what one receive brought, here the first chunk.
  EXPECT_EQ(FConn.ReadAvailable(), "one ");
  FHandler->AddChunk(" three");
  FHandler->AddClose();
  EXPECT_EQ(FConn.ReadAll(), "two three");
  // Once closed, ReadAll returns an empty string instead of raising.
  EXPECT_EQ(FConn.ReadAll(), "") << "a closed connection raises nothing";
}

TEST_F(ConnectionFixture, ProbeDisconnectNoticesACloseWithoutWaiting) {
  FHandler->AddChunk("x");
  FHandler->AddClose();
  // With false, each probe waits only 1 ms. The first probe reads "x" and the connection is still
  // up; the second one meets the close.
  FConn.ProbeDisconnect(false);
  EXPECT_TRUE(FConn.IsConnected());
  FConn.ProbeDisconnect(false);
  EXPECT_FALSE(FConn.IsConnected());
  EXPECT_EQ(FHandler->Waits(), (std::vector<int>{1, 1}));
  // The probed byte stays buffered for a later read.
  EXPECT_EQ(Unread(), "x");
}

// ------------------------------------------------------------------------- replies

TEST_F(ConnectionFixture, ClientReplies) {
  FHandler->AddChunk("\r\n250-first\r\n250-second\r\n250 done\r\n550 no\r\n");
  // The command goes out with a CR LF. The leading empty line is skipped, and the "250-" lines
  // continue the reply until "250 done". The reply text keeps each line without its code.
  EXPECT_EQ(FConn.SendCommand("NOOP", {250}), 250);
  EXPECT_EQ(FHandler->Sent(), "NOOP\r\n");
  EXPECT_EQ(FConn.LastReply().Text().Text(), "first\r\nsecond\r\ndone\r\n");
  try {
    // 550 is not among the allowed codes, so the reply raises with that code and its text.
    FConn.ReadReply({250});
    FAIL() << "no exception";
  } catch (const EIdProtocolReplyError& e) {
    EXPECT_EQ(e.ReplyErrorCode(), 550);
    EXPECT_STREQ(e.what(), "no");
  }
}

// ------------------------------------------------------------------------- writing

TEST_F(ConnectionFixture, WriteTextAndLines) {
  FConn.WriteTextLine("");
  FConn.WriteText("abc");
  FConn.WriteInt32(1);
  // Each write is its own send, and WriteInt32 sends in network order.
  EXPECT_EQ(FHandler->Sends(),
            (std::vector<std::string>{"\r\n", "abc", std::string("\x00\x00\x00\x01", 4)}));

  TStringList lines;
  lines.Add("a");
  lines.Add(".");
  lines.Add(".b");
  FConn.WriteDotTerminatedLines(lines);
  // substr(9) skips the 2 + 3 + 4 bytes sent above. The lone "." is doubled, ".b" goes out as it
  // is, and a final "." line ends the list.
  EXPECT_EQ(FHandler->Sent().substr(9), "a\r\n..\r\n.b\r\n.\r\n");
}

TEST_F(ConnectionFixture, WriteReplyOnlyWithContent) {
  TIdRFCReply reply(nullptr);
  // A reply with no code and no text sends nothing.
  FConn.WriteReply(reply);
  EXPECT_TRUE(FHandler->Sends().empty());
  reply.SetCodeAndText(220, "ready");
  FConn.WriteReply(reply);
  EXPECT_EQ(FHandler->Sent(), "220 ready\r\n");
}

TEST_F(ConnectionFixture, OutputBufferSendsTheLinesInOneWrite) {
  // With -1 nothing is sent until the buffer is closed, and then all of it goes out in one send.
  FConn.OpenOutputBuffer(-1);
  FConn.WriteTextLine("HTTP/1.1 200 OK");
  FConn.WriteTextLine("Connection: close");
  FConn.WriteTextLine("");
  EXPECT_TRUE(FHandler->Sends().empty());
  FConn.CloseOutputBuffer();
  EXPECT_EQ(FHandler->Sends(),
            (std::vector<std::string>{"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n"}));
  EXPECT_EQ(FConn.OutputBuffer(), nullptr);
}

TEST_F(ConnectionFixture, OutputThreshold) {
  const std::string text = Pattern(36);
  // Threshold 10: the 25 bytes held trigger one 10-byte send and keep 15. One more byte makes 16,
  // which sends another 10 and leaves 6.
  FConn.OpenOutputBuffer(10);
  FConn.WriteText(text.substr(0, 25));
  EXPECT_EQ(FHandler->Sends(), (std::vector<std::string>{text.substr(0, 10)}));
  EXPECT_EQ(FConn.OutputBuffer()->UnreadSize(), 15);
  FConn.WriteText(text.substr(25, 1));
  EXPECT_EQ(FHandler->Sends(), (std::vector<std::string>{text.substr(0, 10), text.substr(10, 10)}));
  EXPECT_EQ(FConn.OutputBuffer()->UnreadSize(), 6);

  // The 6 held bytes are dropped unsent.
  FConn.DiscardOutputBuffer();
  FConn.WriteText("xyz");
  // 3 bytes are below the 5 passed, yet all of them are sent and the buffer ends up empty.
  FConn.FlushOutputBuffer(5);
  EXPECT_EQ(FHandler->Sends().back(), "xyz");
  EXPECT_EQ(FConn.OutputBuffer()->UnreadSize(), 0);
  FConn.CloseOutputBuffer();
  // Closing an empty buffer adds no send, so there are 3 in all.
  EXPECT_EQ(FHandler->Sends().size(), 3U);
}

TEST_F(ConnectionFixture, PartialSendsAreContinued) {
  // The transport takes at most 1000 bytes per send, so 2500 bytes need 1000 + 1000 + 500.
  FHandler->SetMaxSendBytes(1000);
  const std::string block = Pattern(2500);
  FConn.StartWork(wmWrite, 2500);
  FConn.WriteBlock(block.data(), 2500);
  FConn.FinishWork(wmWrite);
  const std::vector<std::string> sends = FHandler->Sends();
  ASSERT_EQ(sends.size(), 3U);
  EXPECT_EQ(sends[0].size(), 1000U);
  EXPECT_EQ(sends[1].size(), 1000U);
  EXPECT_EQ(sends[2].size(), 500U);
  EXPECT_EQ(FHandler->Sent(), block);
  // OnWork reports the running totals between StartWork and FinishWork.
  EXPECT_EQ(FWork, (std::vector<std::int32_t>{1000, 2000, 2500}));
}

TEST_F(ConnectionFixture, SendErrors) {
  struct Case {
    int Errno;
    int Code;
    bool Dropped;
  };
  // EPIPE reports the same code as ECONNRESET. Every mapped errno closes the transport except
  // ENOBUFS.
  const Case cases[] = {
      {ECONNRESET, 10054, true}, {EPIPE, 10054, true},    {ECONNABORTED, 10053, true},
      {ESHUTDOWN, 10058, true},  {ENOBUFS, 10055, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Code);
    TIdTCPConnection conn;
    auto* handler = new TMemoryIOHandler();
    conn.SetIOHandler(handler);
    conn.SetOwnsIOHandler(true);
    // At most 2 bytes per send, so "abc" needs more than one send.
    handler->SetMaxSendBytes(2);
    handler->AddChunk("x"); // unread input does not hide the failure
    conn.FillInputBuffer(true, -1, true);
    handler->AddSendError(c.Errno);
    try {
      conn.WriteText("abc");
      ADD_FAILURE() << "no exception";
    } catch (const EIdSocketError& e) {
      EXPECT_EQ(e.SocketErrorCode(), c.Code);
    }
    EXPECT_EQ(handler->IsOpen(), !c.Dropped);
  }
}

TEST_F(ConnectionFixture, WritesOnAClosedConnection) {
  // An empty write succeeds on an open connection and, below, on a closed one; only a non-empty
  // write on a closed connection raises.
  FConn.WriteText(""); // nothing to send, nothing raised
  FHandler->AddClose();
  EXPECT_THROW(FConn.ReadTextLine(), EIdConnClosedGracefully);
  FConn.WriteText("");
  EXPECT_THROW(FConn.WriteText("x"), EIdConnClosedGracefully);

  TIdTCPConnection bare;
  try {
    // A connection with no transport at all raises EIdNotConnected.
    bare.WriteText("x");
    FAIL() << "no exception";
  } catch (const EIdNotConnected& e) {
    EXPECT_STREQ(e.what(), "Not Connected");
  }
}

TEST_F(ConnectionFixture, FailedCloseOutputBufferStillClosesIt) {
  FConn.OpenOutputBuffer(-1);
  FConn.WriteText("abc");
  FHandler->AddSendError(ECONNRESET);
  EXPECT_THROW(FConn.CloseOutputBuffer(), EIdSocketError);
  // The output buffer is gone even though the final flush threw.
  EXPECT_EQ(FConn.OutputBuffer(), nullptr);
}

TEST_F(ConnectionFixture, WriteFromStream) {
  const std::string content = Pattern(70000);
  TStringStream stream(content);
  FConn.WriteFromStream(stream);
  std::vector<std::size_t> sizes;
  for (const std::string& send : FHandler->Sends()) {
    sizes.push_back(send.size());
  }
  // Streams go out in 32768-byte pieces: 70000 = 2 × 32768 + 4464.
  EXPECT_EQ(sizes, (std::vector<std::size_t>{32768, 32768, 4464}));
  EXPECT_EQ(FHandler->Sent(), content);

  TIdTCPConnection prefixed;
  auto* handler = new TMemoryIOHandler();
  prefixed.SetIOHandler(handler);
  prefixed.SetOwnsIOHandler(true);
  // With the size prefix the first send is 70000 in network order, 0x00011170.
  prefixed.WriteFromStream(stream, true, true);
  EXPECT_EQ(handler->Sends().front(), std::string("\x00\x01\x11\x70", 4));
}

TEST_F(ConnectionFixture, WriteFromStreamPastTheStreamsEnd) {
  TStringStream stream("12345");
  try {
    // 8 bytes requested from a 5-byte stream: the 5 go out, then EIdNoDataToRead is raised.
    FConn.WriteFromStream(stream, true, false, 8);
    FAIL() << "no exception";
  } catch (const EIdNoDataToRead& e) {
    EXPECT_STREQ(e.what(), "No data to read.");
  }
  EXPECT_EQ(FHandler->Sent(), "12345");
}

TEST_F(ConnectionFixture, WriteFileContents) {
  const std::string missing = "/nonexistent/quillet-missing.txt";
  try {
    FConn.WriteFileContents(missing);
    FAIL() << "no exception";
  } catch (const EIdFileNotFound& e) {
    // The message quotes the file name; nothing is sent for a missing file.
    EXPECT_EQ(std::string(e.what()), "File \"" + missing + "\" not found");
  }
  EXPECT_TRUE(FHandler->Sends().empty());

  char name[] = "/tmp/quillet-conn-XXXXXX";
  // mkstemp fills in the XXXXXX and opens a new file.
  const int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  const std::string content = Pattern(40000);
  ASSERT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  close(fd);
  // Not a socket transport, so the stream path.
  EXPECT_EQ(FConn.WriteFileContents(name), 40000);
  EXPECT_EQ(FHandler->Sent(), content);
  unlink(name);
}

// ------------------------------------------------------------------------- closing

TEST_F(ConnectionFixture, DropConnectionReportsInOrderAndFreesTheTransport) {
  // A drop reports "Disconnecting.", then OnDisconnected, then "Disconnected.".
  const std::vector<std::string> once = {"status Disconnecting.", "disconnected",
                                         "status Disconnected."};
  FConn.DropConnection();
  EXPECT_EQ(FLog, once);
  EXPECT_EQ(FConn.IOHandler(), nullptr);
  // The transport is freed and detached, and the ownership flag is cleared with it.
  EXPECT_FALSE(FConn.OwnsIOHandler());
  EXPECT_FALSE(FConn.IsConnected());

  FLog.clear();
  FConn.DropConnection();
  // A drop with no transport left reports the same three events again.
  EXPECT_EQ(FLog, once);
}

TEST_F(ConnectionFixture, DropSocketClosesWithoutEvents) {
  FConn.DropSocket();
  EXPECT_TRUE(FLog.empty());
  EXPECT_FALSE(FHandler->IsOpen());
  // The socket is closed and marked as closed by the peer, yet nothing is logged.
  EXPECT_TRUE(FConn.PeerClosed());
  // The next look notices the close but has nothing to report: the socket was ours.
  EXPECT_FALSE(FConn.IsConnected());
  EXPECT_TRUE(FLog.empty());
}

TEST_F(ConnectionFixture, ForgetsATransportDestroyedElsewhere) {
  TIdTCPConnection conn;
  auto* handler = new TMemoryIOHandler();
  conn.SetIOHandler(handler);
  // Not owned here, and deleting it elsewhere makes the connection forget it instead of keeping a
  // dangling pointer.
  delete handler;
  EXPECT_EQ(conn.IOHandler(), nullptr);
  EXPECT_FALSE(conn.IsConnected());
}

// A reader blocked without a time-out wakes when another thread drops the socket.
TEST_F(ConnectionFixture, DropSocketFromAnotherThreadWakesABlockedReader) {
  std::atomic<bool> woke{false};
  std::string error;
  // No chunks are queued, so the read blocks with no time-out until the drop.
  std::thread reader([&] {
    try {
      FConn.ReadTextLine();
    } catch (const EIdException& e) {
      error = e.ClassName();
    }
    woke = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  FConn.DropSocket();
  reader.join();
  EXPECT_TRUE(woke);
  // Dropping the socket from another thread ends the blocked read as a graceful close.
  EXPECT_EQ(error, "EIdConnClosedGracefully");
}

// ------------------------------------------------------------------------- intercept

class TBracketIntercept : public TIdConnectionIntercept {
public:
  using TIdConnectionIntercept::TIdConnectionIntercept;
  // Rewrites the received chunk in place, upper-cased: SetSize(0) empties it and WriteText refills
  // it.
  void Receive(TIdSimpleBuffer& AChunk) override {
    std::string text(AChunk.DataStart(), static_cast<std::size_t>(AChunk.UnreadSize()));
    for (char& c : text) {
      c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    AChunk.SetSize(0);
    AChunk.WriteText(text);
  }
  // Wraps each outgoing chunk in brackets.
  void Send(TIdSimpleBuffer& AChunk) override {
    const std::string text(AChunk.DataStart(), static_cast<std::size_t>(AChunk.UnreadSize()));
    AChunk.SetSize(0);
    AChunk.WriteText("[" + text + "]");
  }
  void Disconnect() override { ++Disconnects; }
  int Disconnects = 0;
};

TEST_F(ConnectionFixture, InterceptSeesEveryChunkAndTheDisconnect) {
  TBracketIntercept intercept(nullptr);
  FConn.SetIntercept(&intercept);
  FHandler->AddChunk("hello\n");
  EXPECT_EQ(FConn.ReadTextLine(), "HELLO");
  const std::string caller = "abc";
  FConn.WriteText(caller);
  EXPECT_EQ(FHandler->Sent(), "[abc]");
  // The intercept works on the connection's own chunk, so the caller's string is unchanged.
  EXPECT_EQ(caller, "abc");
  FConn.DropSocket();
  EXPECT_EQ(intercept.Disconnects, 1);
  // Detached before the local intercept goes away, so FConn holds no pointer to it after the test.
  FConn.SetIntercept(nullptr);
}

} // namespace
} // namespace quillet
