#pragma once

#include "core/IdBaseComponent.h"
#include "core/IdThread.h"
#include "platform/ThreadList.h"
#include "socket/IdException.h"

namespace quillet {

QUILLET_EXCEPTION(EIdThreadMgrError, EIdException);
QUILLET_EXCEPTION(EIdThreadClassNotSpecified, EIdThreadMgrError);

inline constexpr const char* RSThreadClassNotSpecified = "Thread Class Not Specified.";

// Hands out a thread for each new connection and takes it back at the end.
class TIdThreadMgr : public TIdBaseComponent {
public:
  explicit TIdThreadMgr(TComponent* AOwner) : TIdBaseComponent(AOwner) {}
  // Threads still in LiveThreads are not touched.
  ~TIdThreadMgr() override = default;

  // A new suspended thread of ThreadType with NewThreadPriority, not yet in LiveThreads.
  virtual TIdThread* NewThread();
  virtual TIdThread* AcquireThread() = 0;
  virtual void ReturnThread(TIdThread* AThread) = 0;
  // Nothing to do for a manager that keeps no threads of its own.
  virtual void EndAllThreads() {}

  // The threads handed out; not owned by the list.
  TThreadList<TIdThread*>& LiveThreads() { return FLiveThreads; }
  TIdThreadClass ThreadType() const { return FThreadType; }
  void SetThreadType(TIdThreadClass AValue) { FThreadType = AValue; }
  TThreadPriority NewThreadPriority() const { return FNewThreadPriority; }
  void SetNewThreadPriority(TThreadPriority AValue) { FNewThreadPriority = AValue; }

private:
  TThreadList<TIdThread*> FLiveThreads;
  TIdThreadClass FThreadType = nullptr;
  TThreadPriority FNewThreadPriority = tpNormal;
};

} // namespace quillet
