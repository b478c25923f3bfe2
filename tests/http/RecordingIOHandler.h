#pragma once

#include "connection/MemoryIOHandler.h"

#include <mutex>
#include <vector>

namespace quillet {

// The in-memory transport that also records which sends were marked "more follows".
class TRecordingIOHandler : public TMemoryIOHandler {
public:
  using TMemoryIOHandler::TMemoryIOHandler;

  int SendChunkMore(const void* ABuffer, int ALength) override {
    const int n = SendChunk(ABuffer, ALength);
    std::lock_guard lock(FMoreLock);
    FMoreSends.push_back(static_cast<int>(Sends().size()) - 1);
    return n;
  }
  // Indexes into Sends() of the sends marked "more follows".
  std::vector<int> MoreSends() const {
    std::lock_guard lock(FMoreLock);
    return FMoreSends;
  }

private:
  mutable std::mutex FMoreLock;
  std::vector<int> FMoreSends;
};

} // namespace quillet
