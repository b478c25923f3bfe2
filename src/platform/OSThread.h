#pragma once

#include "platform/Exception.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <sys/types.h>

namespace quillet {

// A thread the system refused to make.
QUILLET_EXCEPTION(EThread, Exception);

// The seven scheduling levels. Idle runs under SCHED_IDLE, the others under SCHED_OTHER
// with a per-thread nice value; the system refusing a level is ignored.
enum TThreadPriority { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

// An OS thread held for one body that is handed over later. Until then it runs nothing and
// no one else gets it; a slot destroyed without a body gives its thread back.
class TOSThreadSlot {
public:
  virtual ~TOSThreadSlot() = default;
  // Runs ABody once on the held thread, with the signal mask of the thread that asked for
  // the slot. At most once per slot; ABody does not throw.
  virtual void Start(std::function<void()> ABody) = 0;
};

// Where OS threads come from. The default is a TOSThreadCache; another source can be set
// without any change to TThread.
class TOSThreadSource {
public:
  virtual ~TOSThreadSource() = default;
  // Holds an OS thread with AStackSize bytes of stack (0: the system's default). Raises
  // EThread when no thread can be had.
  virtual std::unique_ptr<TOSThreadSlot> Hold(std::size_t AStackSize) = 0;
};

// Keeps OS threads whose body has ended parked for a while and gives them the next bodies
// that ask for the same stack size, so that a short-lived thread costs a wake-up rather
// than a thread creation. A parked thread ends after AIdleTime without work, when
// AMaxParked others are parked already, and when the cache closes. A thread whose
// scheduling level was changed is not parked: an ordinary user cannot always undo that.
class TOSThreadCache : public TOSThreadSource {
public:
  TOSThreadCache(std::size_t AMaxParked, std::chrono::milliseconds AIdleTime);
  // Closes the cache.
  ~TOSThreadCache() override;
  TOSThreadCache(const TOSThreadCache&) = delete;
  TOSThreadCache& operator=(const TOSThreadCache&) = delete;

  std::unique_ptr<TOSThreadSlot> Hold(std::size_t AStackSize) override;
  std::size_t ParkedCount() const;
  // Ends the parked threads and waits until they are gone. Threads still running a body
  // park again afterwards, unless the cache is closed.
  void Trim();
  // Trims and keeps every thread that finishes a body from now on from parking; bodies
  // still run on new threads.
  void Close();

  struct TShared;
  struct TWorker;
  class TSlot;

private:
  std::shared_ptr<TShared> FShared;
};

TOSThreadSource& OSThreadSource();
// Replaces the source (nullptr: the default). Only while no thread object is being made.
void SetOSThreadSource(TOSThreadSource* ASource);
// The default source. Closed at process exit.
TOSThreadCache& DefaultOSThreadCache();

// The OS id of the calling thread.
pid_t CurrentThreadID();

// The platform's thread object: an OS thread that runs Execute once.
//
// Thread objects are made with CreateThread and destroyed with Free, never with new and
// delete: the body calls overrides of the most-derived class, so it may neither start
// before the most-derived constructor has finished nor still run when destructors begin.
class TThread {
public:
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;

  // Ends the body if it still runs (terminate request, resume, wait for the end), calls
  // BeforeDestruction with the object still whole, then deletes it. Not for use from the
  // thread's own body: set FreeOnTerminate there instead.
  void Free();

  // Lets a suspended thread run; nothing for a running or ended one.
  void Resume();
  void Terminate();
  bool Terminated() const;
  bool Suspended() const;
  // With FreeOnTerminate the object destroys itself (BeforeDestruction, delete) once its
  // body has returned, on its own thread.
  bool FreeOnTerminate() const;
  void SetFreeOnTerminate(bool AValue);
  // Blocks until the body has returned; at once when it already has.
  void WaitFor();
  TThreadPriority Priority() const;
  void SetPriority(TThreadPriority AValue);
  // The OS id of the thread serving this object, 0 once its body has returned.
  pid_t ThreadID() const;

  // Called once the most-derived constructor has finished; starts a thread made running.
  void AfterConstruction();

protected:
  // Holds an OS thread, which starts the body at the first Resume: a thread made
  // suspended costs one wake-up, not two. Raises EThread when the system refuses a thread.
  explicit TThread(bool ACreateSuspended, std::size_t AStackSize = 0);
  virtual ~TThread();

  virtual void Execute() = 0;
  // Runs before the object is deleted, by Free or at the end of a FreeOnTerminate body.
  virtual void BeforeDestruction() {}

  // Self-suspension, from the thread's own body: marks the thread suspended, then releases
  // AHeld and sleeps until resumed. A Resume made under AHeld is therefore never lost.
  void Suspend(std::unique_lock<std::recursive_mutex>& AHeld);

private:
  struct TState;
  static void Body(TThread* ASelf, const std::shared_ptr<TState>& AState);

  // Shared with the OS thread, which may still be leaving after the object is gone.
  std::shared_ptr<TState> FState;
  // Under FState->Lock; handed the body at the first Resume.
  std::unique_ptr<TOSThreadSlot> FSlot;
  bool FCreateSuspended;
};

// Makes a thread object and lets a running one start now that it is whole.
template <class T, class... Args>
T* CreateThread(Args&&... AArgs) {
  T* thread = new T(std::forward<Args>(AArgs)...);
  thread->AfterConstruction();
  return thread;
}

// Owner of a thread object that frees it with Free.
struct TThreadFree {
  void operator()(TThread* AThread) const { AThread->Free(); }
};
template <class T>
using TThreadPtr = std::unique_ptr<T, TThreadFree>;

} // namespace quillet
