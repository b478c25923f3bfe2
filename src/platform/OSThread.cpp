#include "platform/OSThread.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

namespace quillet {

namespace {

std::string ErrorText(int AError) {
  char buffer[256];
  return strerror_r(AError, buffer, sizeof buffer);
}

void* RunBody(void* AArg) {
  const std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(AArg));
  (*body)();
  return nullptr;
}

// A new detached pthread for every body.
class TNewThreadSource : public TOSThreadSource {
public:
  void Run(std::function<void()> ABody, std::size_t AStackSize) override {
    pthread_attr_t attr;
    int error = pthread_attr_init(&attr);
    if (error == 0) {
      error = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    }
    if (error == 0 && AStackSize != 0) {
      error = pthread_attr_setstacksize(&attr, AStackSize);
    }
    if (error == 0) {
      auto* body = new std::function<void()>(std::move(ABody));
      pthread_t thread;
      error = pthread_create(&thread, &attr, RunBody, body);
      if (error != 0) {
        delete body;
      }
    }
    pthread_attr_destroy(&attr);
    if (error != 0) {
      throw EThread(Format("Thread creation error: %s", ErrorText(error)));
    }
  }
};

TNewThreadSource DefaultSource;
std::atomic<TOSThreadSource*> CurrentSource{&DefaultSource};

int NiceValue(TThreadPriority APriority) {
  // Indexed by level; idle runs under SCHED_IDLE and does not use its entry.
  static constexpr int values[] = {19, 10, 5, 0, -5, -10, -20};
  return values[APriority];
}

// Refusals (no privilege to raise a priority) are ignored on purpose.
void ApplyPriority(pid_t AThreadID, TThreadPriority APriority) {
  sched_param param{};
  if (APriority == tpIdle) {
    sched_setscheduler(AThreadID, SCHED_IDLE, &param);
    return;
  }
  sched_setscheduler(AThreadID, SCHED_OTHER, &param);
  setpriority(PRIO_PROCESS, static_cast<id_t>(AThreadID), NiceValue(APriority));
}

} // namespace

TOSThreadSource& OSThreadSource() {
  return *CurrentSource.load();
}

void SetOSThreadSource(TOSThreadSource* ASource) {
  CurrentSource.store(ASource != nullptr ? ASource : &DefaultSource);
}

pid_t CurrentThreadID() {
  return gettid();
}

struct TThread::TState {
  mutable std::mutex Lock;
  std::condition_variable Changed;
  std::atomic<bool> Terminated{false};
  std::atomic<pid_t> ThreadID{0};
  // The rest only under Lock.
  bool Suspended = true; // every OS thread waits for its first Resume
  bool Finished = false;
  bool FreeOnTerminate = false;
  bool Abandoned = false; // the object went away before its body started
  TThreadPriority Priority = tpNormal;
};

TThread::TThread(bool ACreateSuspended, std::size_t AStackSize)
    : FState(std::make_shared<TState>()), FCreateSuspended(ACreateSuspended) {
  OSThreadSource().Run([self = this, state = FState] { Body(self, state); }, AStackSize);
}

TThread::~TThread() {
  // Reached without Free only after a FreeOnTerminate body has ended, or when a derived
  // constructor failed: then the body must not start on a half-made object.
  {
    std::lock_guard lock(FState->Lock);
    if (!FState->Finished) {
      FState->Abandoned = true;
      FState->FreeOnTerminate = false;
      FState->Terminated = true;
      FState->Suspended = false;
      FState->Changed.notify_all();
    }
  }
  WaitFor();
}

void TThread::Body(TThread* ASelf, const std::shared_ptr<TState>& AState) {
  bool run;
  {
    std::unique_lock lock(AState->Lock);
    AState->ThreadID = CurrentThreadID();
    if (AState->Priority != tpNormal) {
      ApplyPriority(AState->ThreadID, AState->Priority);
    }
    AState->Changed.wait(lock, [&] { return !AState->Suspended; });
    run = !AState->Abandoned;
  }
  if (run) {
    try {
      ASelf->Execute();
    } catch (...) {
      // Execute records its own errors; one that escapes anyway must not end the process.
    }
  }
  bool dispose;
  {
    std::lock_guard lock(AState->Lock);
    AState->ThreadID = 0;
    AState->Finished = true;
    dispose = AState->FreeOnTerminate;
    AState->Changed.notify_all();
  }
  // Without FreeOnTerminate the object may be gone from here on: only AState is used.
  if (dispose) {
    try {
      ASelf->BeforeDestruction();
    } catch (...) {
      // Nothing is left to report to on a thread that is destroying itself.
    }
    delete ASelf;
  }
}

void TThread::Free() {
  SetFreeOnTerminate(false);
  Terminate();
  Resume();
  WaitFor();
  BeforeDestruction();
  delete this;
}

void TThread::AfterConstruction() {
  if (!FCreateSuspended) {
    Resume();
  }
}

void TThread::Resume() {
  std::lock_guard lock(FState->Lock);
  if (FState->Suspended) {
    FState->Suspended = false;
    FState->Changed.notify_all();
  }
}

void TThread::Suspend(std::unique_lock<std::recursive_mutex>& AHeld) {
  std::unique_lock lock(FState->Lock);
  FState->Suspended = true;
  AHeld.unlock();
  FState->Changed.wait(lock, [&] { return !FState->Suspended; });
}

void TThread::Terminate() {
  FState->Terminated = true;
}

bool TThread::Terminated() const {
  return FState->Terminated;
}

bool TThread::Suspended() const {
  std::lock_guard lock(FState->Lock);
  return FState->Suspended;
}

bool TThread::FreeOnTerminate() const {
  std::lock_guard lock(FState->Lock);
  return FState->FreeOnTerminate;
}

void TThread::SetFreeOnTerminate(bool AValue) {
  std::lock_guard lock(FState->Lock);
  FState->FreeOnTerminate = AValue;
}

void TThread::WaitFor() {
  std::unique_lock lock(FState->Lock);
  FState->Changed.wait(lock, [&] { return FState->Finished; });
}

TThreadPriority TThread::Priority() const {
  std::lock_guard lock(FState->Lock);
  return FState->Priority;
}

void TThread::SetPriority(TThreadPriority AValue) {
  std::lock_guard lock(FState->Lock);
  FState->Priority = AValue;
  // Before the body starts the thread applies the level itself.
  if (FState->ThreadID != 0) {
    ApplyPriority(FState->ThreadID, AValue);
  }
}

pid_t TThread::ThreadID() const {
  return FState->ThreadID;
}

} // namespace quillet
