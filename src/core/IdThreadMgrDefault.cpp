#include "core/IdThreadMgrDefault.h"

namespace quillet {

TIdThread* TIdThreadMgrDefault::AcquireThread() {
  TIdThread* thread = NewThread();
  LiveThreads().Add(thread);
  return thread;
}

void TIdThreadMgrDefault::ReturnThread(TIdThread* AThread) {
  // Out of the list first, so that nobody walking it meets a thread being destroyed.
  LiveThreads().Remove(AThread);
  if (IsCallingThread(AThread)) {
    AThread->SetFreeOnTerminate(true);
    AThread->RequestTerminate();
  } else {
    if (!AThread->Suspended()) {
      AThread->TerminateAndWaitFor();
    }
    AThread->Free();
  }
}

} // namespace quillet
