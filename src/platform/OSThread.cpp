#include "platform/OSThread.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace quillet {

namespace {

std::string ErrorText(int AError) {
  char buffer[256];
  return strerror_r(AError, buffer, sizeof buffer);
}

// Set by a thread body that changed its OS thread's scheduling level, so that the thread
// ends instead of serving another body at that level.
thread_local bool LevelChanged = false;

} // namespace

struct TOSThreadCache::TShared {
  TShared(std::size_t AMaxParked, std::chrono::milliseconds AIdleTime)
      : MaxParked(AMaxParked), IdleTime(AIdleTime) {}

  const std::size_t MaxParked;
  const std::chrono::milliseconds IdleTime;
  mutable std::mutex Lock;
  // The rest only under Lock. Most recently parked last.
  std::vector<TWorker*> Parked;
  bool Closed = false;
};

// One OS thread of the cache, shared by the thread and the slot that holds it.
struct TOSThreadCache::TWorker : std::enable_shared_from_this<TWorker> {
  std::shared_ptr<TShared> Shared;
  std::size_t StackSize = 0;
  pthread_t Handle{};
  // Set, with a wake, once the thread has its next body or the order to end; both are
  // written before and read after, and so is Mask. The thread sleeps on it as a futex:
  // woken from a condition variable it would first have to take the cache's lock again.
  std::atomic<std::uint32_t> Given{0};
  std::function<void()> Body;
  sigset_t Mask{};
  bool Ending = false;
  // Under Shared->Lock. Held: taken by a slot, waiting for its body without a time limit.
  bool Held = true;

  static void* Main(void* AArg);
  // Waits until Given is set; false when AIdleTime (if any) ran out first.
  bool WaitGiven(const std::chrono::milliseconds* AIdleTime);
  void Give();
};

bool TOSThreadCache::TWorker::WaitGiven(const std::chrono::milliseconds* AIdleTime) {
  static_assert(sizeof(Given) == sizeof(std::uint32_t) && decltype(Given)::is_always_lock_free);
  const auto deadline =
      std::chrono::steady_clock::now() + (AIdleTime ? *AIdleTime : std::chrono::milliseconds(0));
  while (Given.load(std::memory_order_acquire) == 0) {
    timespec limit{};
    if (AIdleTime) {
      const auto left = deadline - std::chrono::steady_clock::now();
      if (left <= std::chrono::steady_clock::duration::zero()) {
        return false;
      }
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
      limit.tv_sec = static_cast<time_t>(ns / 1000000000);
      limit.tv_nsec = static_cast<long>(ns % 1000000000);
    }
    // Returns at once when Given is no longer 0; a wake, a signal or the time limit end
    // the wait, and the loop looks again.
    syscall(SYS_futex, &Given, FUTEX_WAIT_PRIVATE, 0, AIdleTime ? &limit : nullptr, nullptr, 0);
  }
  return true;
}

void TOSThreadCache::TWorker::Give() {
  Given.store(1, std::memory_order_release);
  syscall(SYS_futex, &Given, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

class TOSThreadCache::TSlot : public TOSThreadSlot {
public:
  explicit TSlot(std::shared_ptr<TWorker> AWorker) : FWorker(std::move(AWorker)) {}
  ~TSlot() override {
    if (FWorker) {
      Start([] {}); // nothing to run: the thread parks again
    }
  }

  void Start(std::function<void()> ABody) override {
    // The slot's share keeps the worker alive through the wake, even if its thread has
    // already run the body and ended.
    const std::shared_ptr<TWorker> worker = std::move(FWorker);
    worker->Body = std::move(ABody);
    worker->Give();
  }

private:
  std::shared_ptr<TWorker> FWorker;
};

void* TOSThreadCache::TWorker::Main(void* AArg) {
  const std::shared_ptr<TWorker> self = std::move(*static_cast<std::shared_ptr<TWorker>*>(AArg));
  delete static_cast<std::shared_ptr<TWorker>*>(AArg);
  TShared& shared = *self->Shared;
  for (;;) {
    if (!self->WaitGiven(&shared.IdleTime)) {
      std::unique_lock lock(shared.Lock);
      if (!self->Held && !self->Ending) {
        std::erase(shared.Parked, self.get());
        break;
      }
      lock.unlock();
      // Held or being ended meanwhile: the body or the order to end is on the way.
      self->WaitGiven(nullptr);
    }
    if (self->Ending) {
      return nullptr; // Trim joins this thread
    }
    self->Given.store(0, std::memory_order_relaxed); // no one gives again before it parks
    std::function<void()> body = std::move(self->Body);
    self->Body = nullptr;
    pthread_sigmask(SIG_SETMASK, &self->Mask, nullptr);
    LevelChanged = false;
    body();
    body = nullptr; // what the body held goes before the thread parks
    std::lock_guard lock(shared.Lock);
    if (LevelChanged || shared.Closed || shared.Parked.size() >= shared.MaxParked) {
      break;
    }
    self->Held = false;
    shared.Parked.push_back(self.get());
  }
  pthread_detach(pthread_self());
  return nullptr;
}

TOSThreadCache::TOSThreadCache(std::size_t AMaxParked, std::chrono::milliseconds AIdleTime)
    : FShared(std::make_shared<TShared>(AMaxParked, AIdleTime)) {}

TOSThreadCache::~TOSThreadCache() {
  Close();
}

std::unique_ptr<TOSThreadSlot> TOSThreadCache::Hold(std::size_t AStackSize) {
  // The held thread takes on the caller's mask, as a new one inherits it.
  sigset_t mask;
  pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  {
    std::lock_guard lock(FShared->Lock);
    std::vector<TWorker*>& parked = FShared->Parked;
    for (auto it = parked.rbegin(); it != parked.rend(); ++it) {
      TWorker* worker = *it;
      if (worker->StackSize == AStackSize) {
        parked.erase(std::next(it).base());
        worker->Held = true;
        worker->Mask = mask;
        return std::make_unique<TSlot>(worker->shared_from_this());
      }
    }
  }
  auto worker = std::make_shared<TWorker>();
  worker->Shared = FShared;
  worker->StackSize = AStackSize;
  worker->Mask = mask;
  pthread_attr_t attr;
  int error = pthread_attr_init(&attr);
  if (error == 0 && AStackSize != 0) {
    error = pthread_attr_setstacksize(&attr, AStackSize);
  }
  auto* own = new std::shared_ptr<TWorker>(worker); // the thread's share, taken by Main
  if (error == 0) {
    error = pthread_create(&worker->Handle, &attr, TWorker::Main, own);
  }
  pthread_attr_destroy(&attr);
  if (error != 0) {
    delete own;
    throw EThread(Format("Thread creation error: %s", ErrorText(error)));
  }
  return std::make_unique<TSlot>(std::move(worker));
}

std::size_t TOSThreadCache::ParkedCount() const {
  std::lock_guard lock(FShared->Lock);
  return FShared->Parked.size();
}

void TOSThreadCache::Trim() {
  std::vector<pthread_t> ending;
  {
    std::lock_guard lock(FShared->Lock);
    for (TWorker* worker : FShared->Parked) {
      ending.push_back(worker->Handle);
      worker->Ending = true;
      worker->Give();
    }
    FShared->Parked.clear();
  }
  for (const pthread_t handle : ending) {
    pthread_join(handle, nullptr);
  }
}

void TOSThreadCache::Close() {
  {
    std::lock_guard lock(FShared->Lock);
    FShared->Closed = true;
  }
  Trim();
}

namespace {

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

// Never destroyed, so that threads made during the process's exit still find it; closed
// at exit so that the parked threads end with the process's other objects.
TOSThreadCache& DefaultOSThreadCache() {
  static auto* const cache = new TOSThreadCache(256, std::chrono::seconds(10));
  return *cache;
}

namespace {

struct TCloseDefaultCache {
  TCloseDefaultCache() { DefaultOSThreadCache(); }
  ~TCloseDefaultCache() { DefaultOSThreadCache().Close(); }
} CloseDefaultCache;

std::atomic<TOSThreadSource*> CurrentSource{nullptr};

} // namespace

TOSThreadSource& OSThreadSource() {
  TOSThreadSource* source = CurrentSource.load();
  return source != nullptr ? *source : DefaultOSThreadCache();
}

void SetOSThreadSource(TOSThreadSource* ASource) {
  CurrentSource.store(ASource);
}

pid_t CurrentThreadID() {
  // gettid is a system call on every use; a thread keeps its id.
  thread_local const pid_t id = gettid();
  return id;
}

struct TThread::TState {
  mutable std::mutex Lock;
  std::condition_variable Changed;
  std::atomic<bool> Terminated{false};
  std::atomic<pid_t> ThreadID{0};
  // The rest only under Lock.
  bool Suspended = true; // the body starts at the first Resume
  bool Finished = false;
  bool FreeOnTerminate = false;
  bool LevelApplied = false;
  TThreadPriority Priority = tpNormal;
};

TThread::TThread(bool ACreateSuspended, std::size_t AStackSize)
    : FState(std::make_shared<TState>()), FSlot(OSThreadSource().Hold(AStackSize)),
      FCreateSuspended(ACreateSuspended) {}

TThread::~TThread() {
  // Reached without Free only after a FreeOnTerminate body has ended, or when a derived
  // constructor failed: then the body never started, and its held thread goes back unused.
  std::unique_ptr<TOSThreadSlot> unused;
  {
    std::lock_guard lock(FState->Lock);
    unused = std::move(FSlot);
  }
  if (!unused) {
    WaitFor();
  }
}

void TThread::Body(TThread* ASelf, const std::shared_ptr<TState>& AState) {
  {
    std::lock_guard lock(AState->Lock);
    AState->ThreadID = CurrentThreadID();
    if (AState->Priority != tpNormal) {
      ApplyPriority(AState->ThreadID, AState->Priority);
      AState->LevelApplied = true;
    }
  }
  try {
    ASelf->Execute();
  } catch (...) {
    // Execute records its own errors; one that escapes anyway must not end the process.
  }
  bool dispose;
  {
    std::lock_guard lock(AState->Lock);
    AState->ThreadID = 0;
    AState->Finished = true;
    LevelChanged = AState->LevelApplied;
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
  std::unique_ptr<TOSThreadSlot> slot;
  {
    std::lock_guard lock(FState->Lock);
    if (!FState->Suspended) {
      return;
    }
    FState->Suspended = false;
    FState->Changed.notify_all();
    slot = std::move(FSlot);
  }
  if (slot) {
    slot->Start([self = this, state = FState] { Body(self, state); });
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
    FState->LevelApplied = true;
  }
}

pid_t TThread::ThreadID() const {
  return FState->ThreadID;
}

} // namespace quillet
