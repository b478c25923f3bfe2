/*
 * Tests for TIdThreadMgrDefault. AcquireThread needs a thread class and hands out suspended
 * threads of the set priority, listed in LiveThreads. ReturnThread removes and destroys them, also
 * while they run, whether it is called from the thread itself or from another while LiveThreads is
 * being locked concurrently.
 */
#include "core/IdThreadMgrDefault.h"
#include "core/ThreadProbe.h"

#include <gtest/gtest.h>

#include <thread>

namespace quillet {
namespace {

using test::TProbeThread;
using test::TThreadLog;
using test::WaitUntil;

TEST(IdThreadMgrDefault, NewThreadNeedsAThreadClass) {
  TIdThreadMgrDefault manager(nullptr);
  try {
    manager.AcquireThread();
    ADD_FAILURE() << "no error";
  } catch (const EIdThreadClassNotSpecified& e) {
    EXPECT_EQ(e.Message(), "Thread Class Not Specified.");
  }
  // A failed acquire lists nothing.
  EXPECT_EQ(manager.LiveThreads().Count(), 0u);
}

TEST(IdThreadMgrDefault, AcquiredThreadIsSuspendedListedAndGivenThePriority) {
  TIdThreadMgrDefault manager(nullptr);
  manager.SetThreadType(ConstructThread<TProbeThread>);
  manager.SetNewThreadPriority(tpLower);
  TIdThread* thread = manager.AcquireThread();
  EXPECT_TRUE(thread->Suspended());
  EXPECT_TRUE(thread->IsStopped());
  EXPECT_EQ(thread->Priority(), tpLower);
  EXPECT_EQ(manager.LiveThreads().Count(), 1u);
  // Returned without ever running: destroyed at once.
  const auto log = static_cast<TProbeThread*>(thread)->Log;
  // The log was copied out first, since this call destroys the thread.
  manager.ReturnThread(thread);
  EXPECT_EQ(manager.LiveThreads().Count(), 0u);
  EXPECT_EQ(log->CountOf("destroyed"), 1);
}

// Threads handed back while they run: some return themselves and destroy themselves at
// their end, the others are returned by a second thread, while a third one watches the list.
TEST(IdThreadMgrDefault, ReturnThreadFromItselfAndFromAnotherThread) {
  constexpr int kThreads = 16;
  TIdThreadMgrDefault manager(nullptr);
  manager.SetThreadType(ConstructThread<TProbeThread>);
  auto log = std::make_shared<TThreadLog>();
  std::vector<TIdThread*> others;
  for (int i = 0; i < kThreads; ++i) {
    auto* thread = static_cast<TProbeThread*>(manager.AcquireThread());
    thread->Log = log;
    // Even-numbered threads return themselves on their third cycle; the odd ones go to the
    // returner thread.
    if (i % 2 == 0) {
      thread->CycleAction = [&manager](TProbeThread& AThread) {
        if (AThread.Cycles == 3) {
          manager.ReturnThread(&AThread);
        }
      };
    } else {
      others.push_back(thread);
    }
    thread->StartCycles();
  }
  std::atomic<bool> done{false};
  // Keeps locking and walking the list while the threads are being taken out of it.
  std::thread watcher([&] {
    while (!done) {
      auto threads = manager.LiveThreads().LockList();
      for (TIdThread* thread : *threads) {
        (void)thread->IsStopped();
      }
    }
  });
  std::thread returner([&] {
    for (TIdThread* thread : others) {
      manager.ReturnThread(thread);
    }
  });
  returner.join();
  EXPECT_TRUE(WaitUntil([&] { return log->CountOf("destroyed") == kThreads; }));
  done = true;
  watcher.join();
  EXPECT_EQ(manager.LiveThreads().Count(), 0u);
  // Each returned thread still ran its AfterThreadMain exactly once.
  EXPECT_EQ(log->CountOf("AfterThreadMain"), kThreads);
}

} // namespace
} // namespace quillet
