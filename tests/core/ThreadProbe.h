#pragma once

#include "core/IdThread.h"
#include "platform/OSThread.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quillet::test {

// Entries of a /proc folder of this process.
inline int ProcEntries(const char* ADirectory) {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(ADirectory)) {
    ++count;
  }
  return count;
}
// The process's threads; parked OS threads wait for the next thread object and don't count.
inline int ProcessThreads() {
  DefaultOSThreadCache().Trim();
  return ProcEntries("/proc/self/task");
}
inline int ProcessDescriptors() {
  return ProcEntries("/proc/self/fd");
}

// Waits up to 10 s for ACondition; threads under the sanitizers can be slow to start.
inline bool WaitUntil(const std::function<bool()>& ACondition) {
  for (int i = 0; i < 2000; ++i) {
    if (ACondition()) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return ACondition();
}

// A record of the hooks a probe thread ran; it outlives the thread object.
class TThreadLog {
public:
  void Add(std::string AEntry) {
    std::lock_guard lock(FLock);
    FEntries.push_back(std::move(AEntry));
  }
  std::vector<std::string> Entries() {
    std::lock_guard lock(FLock);
    return FEntries;
  }
  int CountOf(const std::string& AEntry) {
    std::lock_guard lock(FLock);
    int count = 0;
    for (const std::string& entry : FEntries) {
      count += entry == AEntry ? 1 : 0;
    }
    return count;
  }

private:
  std::mutex FLock;
  std::vector<std::string> FEntries;
};

// Logs every hook; Cycle sleeps a little and then runs CycleAction, if set.
class TProbeThread : public TIdThread {
public:
  explicit TProbeThread(bool ACreateSuspended = true,
                        std::shared_ptr<TThreadLog> ALog = std::make_shared<TThreadLog>())
      : TIdThread(ACreateSuspended), Log(std::move(ALog)) {}
  ~TProbeThread() override { Log->Add("destroyed"); }

  std::shared_ptr<TThreadLog> Log;
  std::function<void(TProbeThread&)> CycleAction;
  std::function<void()> BeforeCyclesAction;
  std::atomic<int> Cycles{0};

protected:
  void BeforeThreadMain() override { Log->Add("BeforeThreadMain"); }
  void BeforeCycles() override {
    Log->Add("BeforeCycles");
    if (BeforeCyclesAction) {
      BeforeCyclesAction();
    }
  }
  void Cycle() override {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (++Cycles == 1) {
      Log->Add("Cycle");
    }
    if (CycleAction) {
      CycleAction(*this);
    }
  }
  void AfterCycles() override { Log->Add("AfterCycles"); }
  void TearDown() override {
    Log->Add("TearDown");
    TIdThread::TearDown();
  }
  void AfterThreadMain() override { Log->Add("AfterThreadMain"); }
};

} // namespace quillet::test
