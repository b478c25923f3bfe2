#pragma once

#include "connection/IdIOHandler.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quillet {

// An in-memory transport for tests. What the peer sends is scripted as a queue of events
// (chunks, a close, receive errors); every send is recorded, and a cap on the bytes
// accepted per send makes partial sends. Thread-safe: a test may script from one thread
// while a connection reads on another, and CloseChannel wakes a waiting reader.
//
// Errors are native errno values (ECONNRESET, ESHUTDOWN, ...), which the socket stack
// reports under their Winsock numbers.
class TMemoryIOHandler : public TIdIOHandler {
public:
  using TIdIOHandler::TIdIOHandler;

  // --- the peer's side
  // One receive answers at most one chunk (less when the reader asks for less).
  void AddChunk(std::string_view ABytes) { Push({Kind::Chunk, std::string(ABytes), 0}); }
  // The peer closes: every receive from then on answers 0.
  void AddClose() { Push({Kind::Close, {}, 0}); }
  // One receive fails with the error.
  void AddRecvError(int AErrno) { Push({Kind::Error, {}, AErrno}); }
  // The next send fails with the error (sends after it succeed again).
  void AddSendError(int AErrno) {
    std::lock_guard lock(FLock);
    FSendErrors.push_back(AErrno);
  }
  // At most this many bytes are accepted per send; 0 is no cap.
  void SetMaxSendBytes(int AValue) {
    std::lock_guard lock(FLock);
    FMaxSendBytes = AValue;
  }
  // How long a wait without limit lasts before the test is taken to be stuck.
  void SetStuckAfterMs(int AValue) {
    std::lock_guard lock(FLock);
    FStuckAfterMs = AValue;
  }

  // --- records
  // Each accepted send, in order.
  std::vector<std::string> Sends() const {
    std::lock_guard lock(FLock);
    return FSends;
  }
  // Everything accepted, joined.
  std::string Sent() const {
    std::lock_guard lock(FLock);
    std::string all;
    for (const std::string& s : FSends) {
      all += s;
    }
    return all;
  }
  // The time-out of every CanRead call.
  std::vector<int> Waits() const {
    std::lock_guard lock(FLock);
    return FWaits;
  }
  int CloseCount() const {
    std::lock_guard lock(FLock);
    return FCloseCount;
  }

  // --- the transport
  void OpenChannel() override {
    std::lock_guard lock(FLock);
    FOpen = true;
  }
  void CloseChannel() override {
    std::lock_guard lock(FLock);
    if (FOpen) {
      FOpen = false;
      ++FCloseCount;
    }
    FChanged.notify_all();
  }
  bool IsOpen() override {
    std::lock_guard lock(FLock);
    return FOpen;
  }
  bool CanRead(int ATimeout) override {
    std::unique_lock lock(FLock);
    FWaits.push_back(ATimeout);
    const auto ready = [this] { return !FOpen || !FEvents.empty(); };
    if (ATimeout < 0) {
      if (!FChanged.wait_for(lock, std::chrono::milliseconds(FStuckAfterMs), ready)) {
        throw std::logic_error("TMemoryIOHandler: a wait without limit got nothing");
      }
    } else if (!FChanged.wait_for(lock, std::chrono::milliseconds(ATimeout), ready)) {
      return false;
    }
    if (!FOpen) {
      // As a socket handle whose socket was released under the waiting reader.
      throw EIdConnClosedGracefully(RSConnectionClosedGracefully);
    }
    return true;
  }
  int RecvChunk(void* ABuffer, int ALength) override {
    std::unique_lock lock(FLock);
    if (!FOpen) {
      throw EIdClosedSocket(RSDisconnected);
    }
    if (FEvents.empty()) {
      throw std::logic_error("TMemoryIOHandler: a receive without anything scripted");
    }
    Event& event = FEvents.front();
    switch (event.What) {
    case Kind::Close:
      return 0;
    case Kind::Error: {
      const int error = event.Errno;
      FEvents.pop_front();
      lock.unlock();
      errno = error;
      return -1;
    }
    case Kind::Chunk:
      break;
    }
    const std::size_t n = std::min(event.Bytes.size(), static_cast<std::size_t>(ALength));
    std::memcpy(ABuffer, event.Bytes.data(), n);
    event.Bytes.erase(0, n);
    if (event.Bytes.empty()) {
      FEvents.pop_front();
    }
    return static_cast<int>(n);
  }
  int SendChunk(const void* ABuffer, int ALength) override {
    std::unique_lock lock(FLock);
    if (!FOpen) {
      throw EIdClosedSocket(RSDisconnected);
    }
    if (!FSendErrors.empty()) {
      const int error = FSendErrors.front();
      FSendErrors.erase(FSendErrors.begin());
      lock.unlock();
      errno = error;
      return -1;
    }
    const int n = FMaxSendBytes > 0 ? std::min(ALength, FMaxSendBytes) : ALength;
    FSends.emplace_back(static_cast<const char*>(ABuffer), static_cast<std::size_t>(n));
    return n;
  }

private:
  enum class Kind { Chunk, Close, Error };
  struct Event {
    Kind What;
    std::string Bytes;
    int Errno;
  };

  void Push(Event AEvent) {
    std::lock_guard lock(FLock);
    FEvents.push_back(std::move(AEvent));
    FChanged.notify_all();
  }

  mutable std::mutex FLock;
  std::condition_variable FChanged;
  std::deque<Event> FEvents;
  std::vector<int> FSendErrors;
  std::vector<std::string> FSends;
  std::vector<int> FWaits;
  int FMaxSendBytes = 0;
  int FStuckAfterMs = 10000;
  int FCloseCount = 0;
  bool FOpen = true;
};

} // namespace quillet
