#pragma once

#include "platform/OSThread.h"
#include "socket/IdException.h"

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace quillet {

QUILLET_EXCEPTION(EIdThreadException, EIdException);
QUILLET_EXCEPTION(EIdThreadTerminateAndWaitFor, EIdThreadException);

inline constexpr const char* RSThreadTerminateAndWaitFor =
    "Cannot call TerminateAndWaitFor on FreeAndTerminate threads";

// The platform's thread object under TIdThread. Its DisposeOnEnd is FreeOnTerminate,
// TerminateRequested is Terminated and IsSuspended is Suspended.
using TIdBaseThread = TThread;

enum TIdThreadStopKind : std::uint8_t { skTerminate, skSuspend };

class TIdThread;
using TIdExceptionThreadEvent =
    std::function<void(TIdThread* AThread, const std::exception& AException)>;
using TIdNotifyThreadEvent = std::function<void(TIdThread* AThread)>;

// The base of every background thread: a loop that calls Cycle until the thread is
// stopped, with hooks before and after. An error that escapes the loop is recorded in
// FatalClass and FatalMessage and ends the thread quietly; no exception leaves the body.
//
// Made with CreateThread (or suspended with new), destroyed with Free, as TThread says.
class TIdThread : public TIdBaseThread {
public:
  // A suspended thread waits for StartCycles. AStackSize 0 is the system's default.
  explicit TIdThread(bool ACreateSuspended = true, std::size_t AStackSize = 0);

  // Lets a stopped or newly made suspended thread run its cycles; nothing for a running one.
  virtual void StartCycles();
  // Ends the cycles after the current Cycle: with skTerminate the thread ends, with
  // skSuspend it suspends itself until the next StartCycles. Nothing for a stopped thread.
  virtual void StopCycles();
  virtual void RequestTerminate();
  // Raises EIdThreadTerminateAndWaitFor for a DisposeOnEnd thread and leaves it running.
  virtual void TerminateAndWaitFor();
  bool IsStopped();

  TIdThreadStopKind StopKind() const { return FStopKind; }
  void SetStopKind(TIdThreadStopKind AValue) { FStopKind = AValue; }
  bool StopRequested() const { return FStopRequested; }
  // The class name and message of the error that ended the body; empty until then.
  const std::string& FatalClass() const { return FFatalClass; }
  const std::string& FatalMessage() const { return FFatalMessage; }
  // Owned; TearDown destroys it.
  const std::shared_ptr<void>& AttachedObject() const { return FAttachedObject; }
  void SetAttachedObject(std::shared_ptr<void> AValue) { FAttachedObject = std::move(AValue); }
  // Re-entrant; serialises StartCycles, StopCycles and IsStopped.
  std::recursive_mutex& CycleLock() { return FCycleLock; }

  // Both fire on the thread itself.
  TIdExceptionThreadEvent OnThreadException;
  TIdNotifyThreadEvent OnThreadStopped;

protected:
  void Execute() final { ThreadMain(); }
  // The destructor's TearDown, with the object still whole.
  void BeforeDestruction() override { TearDown(); }

  virtual void ThreadMain();
  virtual void AfterCycles() {}
  virtual void AfterThreadMain() {}
  virtual void BeforeThreadMain() {}
  virtual void BeforeCycles() {}
  virtual void TearDown();
  virtual void HandleThreadException(const std::exception& AException);
  virtual void NotifyStopped();
  virtual void Cycle() = 0;

private:
  // Sleeps while the thread is stopped; false when it is to end instead.
  bool WaitWhileStopped();
  void RecordFatal(const std::exception* AException);

  std::shared_ptr<void> FAttachedObject;
  std::recursive_mutex FCycleLock;
  TIdThreadStopKind FStopKind = skTerminate;
  // Set without the lock by RequestTerminate.
  std::atomic<bool> FStopRequested;
  std::string FFatalMessage;
  std::string FFatalClass;
};

// Makes a thread of class T, as a thread class reference does.
using TIdThreadClass = TIdThread* (*)(bool ACreateSuspended);
template <class T>
TIdThread* ConstructThread(bool ACreateSuspended) {
  return CreateThread<T>(ACreateSuspended);
}

// Whether the caller runs on AThread's OS thread.
bool IsCallingThread(const TIdThread* AThread);
// Whether the caller is the process's main thread.
bool IsMainThread();
void ApplyThreadPriority(TIdThread* AThread, TThreadPriority APriority);

} // namespace quillet
