#pragma once

#include "core/IdThreadMgr.h"

namespace quillet {

// Makes a new thread for every connection and destroys it when it comes back.
class TIdThreadMgrDefault : public TIdThreadMgr {
public:
  using TIdThreadMgr::TIdThreadMgr;

  // NewThread, added to LiveThreads.
  TIdThread* AcquireThread() override;
  // From the thread itself: the thread is marked DisposeOnEnd and asked to end, and
  // destroys itself once its body returns. From another thread: the thread is ended,
  // waited for and destroyed. Either way it leaves LiveThreads; the caller must not use
  // the pointer afterwards.
  void ReturnThread(TIdThread* AThread) override;
};

} // namespace quillet
