#include "core/IdThread.h"

#include <cstdlib>
#include <cxxabi.h>
#include <typeinfo>
#include <unistd.h>

namespace quillet {

namespace {

// Runs AFinally after ABody whether or not ABody raised; an error of AFinally replaces
// the one of ABody.
template <class Body, class Finally>
void TryFinally(Body&& ABody, Finally&& AFinally) {
  try {
    ABody();
  } catch (...) {
    AFinally();
    throw;
  }
  AFinally();
}

std::string ClassNameOf(const std::exception& AException) {
  if (const auto* own = dynamic_cast<const Exception*>(&AException)) {
    return own->ClassName();
  }
  int status = 0;
  const char* mangled = typeid(AException).name();
  char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::string name = status == 0 ? demangled : mangled;
  std::free(demangled);
  return name;
}

} // namespace

TIdThread::TIdThread(bool ACreateSuspended, std::size_t AStackSize)
    : TIdBaseThread(ACreateSuspended, AStackSize), FStopRequested(ACreateSuspended) {}

void TIdThread::ThreadMain() {
  try {
    TryFinally(
        [&] {
          BeforeThreadMain();
          while (!Terminated()) {
            if (IsStopped()) {
              NotifyStopped();
              if (!WaitWhileStopped()) {
                break;
              }
            }
            TryFinally(
                [&] {
                  BeforeCycles();
                  TryFinally(
                      [&] {
                        while (!IsStopped()) {
                          Cycle();
                        }
                      },
                      [&] { AfterCycles(); });
                },
                [&] { TearDown(); });
          }
        },
        [&] { AfterThreadMain(); });
  } catch (const std::exception& e) {
    RecordFatal(&e);
  } catch (...) {
    RecordFatal(nullptr);
  }
}

bool TIdThread::WaitWhileStopped() {
  std::unique_lock lock(FCycleLock);
  if (!IsStopped()) {
    return true;
  }
  if (Terminated()) {
    return false;
  }
  // Marked suspended before the lock goes, so a StartCycles cannot slip in between.
  Suspend(lock);
  return !Terminated();
}

void TIdThread::RecordFatal(const std::exception* AException) {
  // Recording can itself fail (no memory); the thread still ends and nothing escapes.
  try {
    if (AException != nullptr) {
      FFatalClass = ClassNameOf(*AException);
      FFatalMessage = AException->what();
      HandleThreadException(*AException);
    } else {
      const EIdException unknown("Unknown exception");
      FFatalClass = unknown.ClassName();
      FFatalMessage = unknown.Message();
      HandleThreadException(unknown);
    }
  } catch (...) {
  }
  RequestTerminate();
}

void TIdThread::StartCycles() {
  {
    std::lock_guard lock(FCycleLock);
    if (!IsStopped()) {
      return;
    }
    FStopRequested = false;
  }
  // Resumed after the lock, or the woken thread would at once wait for it. No wake-up is
  // lost: a thread stopping itself is marked suspended before it lets the lock go.
  Resume();
}

void TIdThread::StopCycles() {
  std::lock_guard lock(FCycleLock);
  if (!IsStopped()) {
    if (FStopKind == skTerminate) {
      RequestTerminate();
    }
    FStopRequested = true;
  }
}

void TIdThread::RequestTerminate() {
  FStopRequested = true;
  Terminate();
}

bool TIdThread::IsStopped() {
  std::lock_guard lock(FCycleLock);
  return Terminated() || FStopRequested || Suspended();
}

void TIdThread::TerminateAndWaitFor() {
  if (FreeOnTerminate()) {
    throw EIdThreadTerminateAndWaitFor(RSThreadTerminateAndWaitFor);
  }
  RequestTerminate();
  if (Suspended()) {
    Resume();
  }
  WaitFor();
}

void TIdThread::TearDown() {
  FAttachedObject.reset();
}

void TIdThread::HandleThreadException(const std::exception& AException) {
  if (OnThreadException) {
    OnThreadException(this, AException);
  }
}

void TIdThread::NotifyStopped() {
  if (OnThreadStopped) {
    OnThreadStopped(this);
  }
}

bool IsCallingThread(const TIdThread* AThread) {
  return AThread->ThreadID() == CurrentThreadID();
}

bool IsMainThread() {
  return CurrentThreadID() == getpid();
}

void ApplyThreadPriority(TIdThread* AThread, TThreadPriority APriority) {
  AThread->SetPriority(APriority);
}

} // namespace quillet
