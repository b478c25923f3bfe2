/*
 * Tests for TIdThread: the order of its hooks when freed unstarted, run, stopped by suspension and
 * restarted, or ended by an error. Also covers the refusal of TerminateAndWaitFor on threads that
 * free themselves, a failing OS thread source, reuse of parked OS threads, and the helpers
 * IsMainThread, IsCallingThread and ApplyThreadPriority.
 */
#include "core/IdThread.h"
#include "core/ThreadProbe.h"

#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <sched.h>
#include <stdexcept>

namespace quillet {
namespace {

using test::TProbeThread;
using test::TThreadLog;
using test::WaitUntil;
using Log = std::vector<std::string>;

TEST(IdThread, SuspendedThreadFreedWithoutStartRunsOnlyTheBodyHooks) {
  auto log = std::make_shared<TThreadLog>();
  auto* thread = new TProbeThread(true, log);
  bool released = false;
  // The deleter flags when the attached object is released, which the free must do.
  thread->SetAttachedObject(std::shared_ptr<int>(new int(1), [&](int* AValue) {
    released = true;
    delete AValue;
  }));
  EXPECT_TRUE(thread->IsStopped());
  EXPECT_TRUE(thread->Suspended());
  thread->Free();
  // Freed without a start, the thread still runs its outer hooks but none of the cycle hooks.
  EXPECT_EQ(log->Entries(), (Log{"BeforeThreadMain", "AfterThreadMain", "TearDown", "destroyed"}));
  EXPECT_TRUE(released);
}

TEST(IdThread, ThreadMadeRunningCyclesAtOnceAndEndsInOrder) {
  // Created with false, the thread runs at once, without StartCycles.
  TThreadPtr<TProbeThread> thread(CreateThread<TProbeThread>(false));
  ASSERT_TRUE(WaitUntil([&] { return thread->Cycles > 0; }));
  thread->StartCycles(); // a running thread is not affected
  // Ends the cycles and waits, so the log below holds the full order of hooks.
  thread->TerminateAndWaitFor();
  EXPECT_EQ(thread->Log->Entries(), (Log{"BeforeThreadMain", "BeforeCycles", "Cycle", "AfterCycles",
                                         "TearDown", "AfterThreadMain"}));
  // A normal end records no fatal message.
  EXPECT_TRUE(thread->FatalMessage().empty());
}

TEST(IdThread, SuspendStopAndRestartRunTheCyclesAgain) {
  TThreadPtr<TProbeThread> thread(new TProbeThread(true));
  // With skSuspend, StopCycles suspends the thread instead of ending it, so it can be started
  // again.
  thread->SetStopKind(skSuspend);
  std::atomic<int> stops{0};
  thread->OnThreadStopped = [&](TIdThread*) { ++stops; };
  thread->StartCycles();
  for (int pass = 1; pass <= 2; ++pass) {
    const int before = thread->Cycles;
    ASSERT_TRUE(WaitUntil([&] { return thread->Cycles > before; }));
    thread->StopCycles();
    thread->StopCycles(); // a stopped thread is not affected
    ASSERT_TRUE(WaitUntil([&] { return thread->Suspended(); }));
    EXPECT_EQ(stops, pass);
    EXPECT_FALSE(thread->Terminated());
    // Each start runs a new pass, with its own BeforeCycles and TearDown.
    EXPECT_EQ(thread->Log->CountOf("BeforeCycles"), pass);
    EXPECT_EQ(thread->Log->CountOf("TearDown"), pass);
    thread->StartCycles();
  }
  EXPECT_TRUE(WaitUntil([&] { return thread->Log->CountOf("BeforeCycles") == 3; }));
  thread->TerminateAndWaitFor();
  // However many passes there were, AfterThreadMain runs once, at the final end.
  EXPECT_EQ(thread->Log->CountOf("AfterThreadMain"), 1);
}

TEST(IdThread, StartRightAfterAStopNeverLosesTheThread) {
  // A StartCycles that comes while the thread goes from its stopped check to its
  // suspension must still wake it.
  TThreadPtr<TProbeThread> thread(new TProbeThread(true));
  thread->SetStopKind(skSuspend);
  std::atomic<bool> stopped{false};
  thread->OnThreadStopped = [&](TIdThread*) { stopped = true; };
  thread->StartCycles();
  for (int i = 0; i < 100; ++i) {
    const int before = thread->Cycles;
    // A wake-up lost in the previous round would show here as no new cycle.
    ASSERT_TRUE(WaitUntil([&] { return thread->Cycles > before; })) << "pass " << i;
    stopped = false;
    thread->StopCycles();
    // Spin rather than sleep, to start while the thread is still on its way to suspend.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Starts as soon as OnThreadStopped has fired, giving up after ten seconds.
    while (!stopped && std::chrono::steady_clock::now() < deadline) {
    }
    thread->StartCycles();
  }
}

// Errors of every kind end the thread quietly, after the hooks of the passes they left.
TEST(IdThread, ErrorsAreRecordedAndEndTheThread) {
  struct Case {
    const char* Where;
    std::function<void()> Raise;
    std::string Class;
    std::string Message;
    Log Order;
  };
  // The handler runs after AfterThreadMain, and WaitFor returns only after the handler.
  const Log afterCycle{"BeforeThreadMain", "BeforeCycles",    "Cycle",   "AfterCycles",
                       "TearDown",         "AfterThreadMain", "handler", "waited"};
  // A thrown value that is not an exception is recorded as EIdException with "Unknown exception",
  // and a std::bad_alloc's message is its class name. A failure in BeforeCycles skips Cycle and
  // AfterCycles but still runs TearDown.
  const Case cases[] = {
      {"Cycle", [] { throw EIdThreadException("cycle failed"); }, "EIdThreadException",
       "cycle failed", afterCycle},
      {"Cycle", [] { throw std::runtime_error("runtime"); }, "std::runtime_error", "runtime",
       afterCycle},
      {"Cycle", [] { throw std::bad_alloc(); }, "std::bad_alloc", "std::bad_alloc", afterCycle},
      {"Cycle", [] { throw 42; }, "EIdException", "Unknown exception", afterCycle},
      {"BeforeCycles",
       [] { throw EIdException("before"); },
       "EIdException",
       "before",
       {"BeforeThreadMain", "BeforeCycles", "TearDown", "AfterThreadMain", "handler", "waited"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Class + " in " + c.Where);
    TThreadPtr<TProbeThread> thread(new TProbeThread(true));
    if (std::string(c.Where) == "Cycle") {
      thread->CycleAction = [&](TProbeThread&) { c.Raise(); };
    } else {
      thread->BeforeCyclesAction = c.Raise;
    }
    // The handler throws too; the order and the recorded error must stay the same.
    thread->OnThreadException = [log = thread->Log](TIdThread*, const std::exception&) {
      log->Add("handler");
      throw std::runtime_error("a failing handler changes nothing");
    };
    thread->StartCycles();
    thread->WaitFor();
    thread->Log->Add("waited");
    EXPECT_EQ(thread->Log->Entries(), c.Order);
    EXPECT_EQ(thread->FatalClass(), c.Class);
    EXPECT_EQ(thread->FatalMessage(), c.Message);
    EXPECT_TRUE(thread->Terminated());
    EXPECT_TRUE(thread->StopRequested());
  }
}

TEST(IdThread, TerminateAndWaitForRefusesADisposeOnEndThread) {
  auto log = std::make_shared<TThreadLog>();
  auto* thread = new TProbeThread(true, log);
  thread->StartCycles();
  thread->SetFreeOnTerminate(true);
  try {
    thread->TerminateAndWaitFor();
    ADD_FAILURE() << "no error";
  } catch (const EIdThreadTerminateAndWaitFor& e) {
    EXPECT_EQ(e.Message(), "Cannot call TerminateAndWaitFor on FreeAndTerminate threads");
  }
  // The refused call leaves the thread running its cycles.
  EXPECT_FALSE(thread->IsStopped());
  const int before = thread->Cycles;
  EXPECT_TRUE(WaitUntil([&] { return thread->Cycles > before; }));
  thread->RequestTerminate(); // the thread destroys itself; the pointer is not used again
  EXPECT_TRUE(WaitUntil([&] { return log->CountOf("destroyed") == 1; }));
  // The destructor's TearDown runs after the body's own.
  EXPECT_EQ(log->CountOf("TearDown"), 2);
}

class TFailingSource : public TOSThreadSource {
public:
  // Refuses every request for an OS thread.
  std::unique_ptr<TOSThreadSlot> Hold(std::size_t) override { throw EThread("refused"); }
};

TEST(IdThread, RefusedThreadSurfacesFromTheConstructor) {
  TFailingSource refusing;
  // Installed for this test only, and cleared again after the failed construction.
  SetOSThreadSource(&refusing);
  EXPECT_THROW(new TProbeThread(true), EThread);
  SetOSThreadSource(nullptr);
}

TEST(IdThread, ThreadOnAReusedOSThreadIsItsOwn) {
  DefaultOSThreadCache().Trim(); // so that the next one parked is the one reused
  std::atomic<pid_t> firstId{0};
  TThreadPtr<TProbeThread> first(new TProbeThread(true));
  first->CycleAction = [&](TProbeThread& AThread) {
    firstId = CurrentThreadID();
    // Stops from within its own cycle, so that its OS thread ends up parked, as checked below.
    AThread.StopCycles();
  };
  first->StartCycles();
  first->WaitFor();
  ASSERT_TRUE(WaitUntil([] { return DefaultOSThreadCache().ParkedCount() == 1; }));

  auto log = std::make_shared<TThreadLog>();
  auto* second = new TProbeThread(true, log);
  std::atomic<pid_t> secondId{0};
  std::atomic<bool> callingSecond{false};
  std::atomic<bool> callingFirst{true};
  second->CycleAction = [&](TProbeThread& AThread) {
    secondId = CurrentThreadID();
    callingSecond = IsCallingThread(&AThread);
    callingFirst = IsCallingThread(first.get());
    // Disposes of itself at its end, as a connection thread returned to its manager does.
    AThread.SetFreeOnTerminate(true);
    AThread.RequestTerminate();
  };
  second->StartCycles();
  ASSERT_TRUE(WaitUntil([&] { return log->CountOf("destroyed") == 1; }));
  // The second thread ran on the same OS thread as the first, yet IsCallingThread still tells the
  // two TIdThread objects apart.
  EXPECT_EQ(secondId, firstId);
  EXPECT_TRUE(callingSecond);
  EXPECT_FALSE(callingFirst);
}

TEST(IdThread, OneLiners) {
  EXPECT_TRUE(IsMainThread());
  TThreadPtr<TProbeThread> thread(new TProbeThread(true));
  std::atomic<bool> calling{false};
  std::atomic<bool> main{true};
  std::atomic<int> policy{-1};
  thread->CycleAction = [&](TProbeThread& AThread) {
    calling = IsCallingThread(&AThread);
    main = IsMainThread();
    policy = sched_getscheduler(0);
    AThread.StopCycles();
  };
  // Applied before the start; the scheduling policy seen from inside the thread must be
  // SCHED_IDLE.
  ApplyThreadPriority(thread.get(), tpIdle);
  EXPECT_EQ(thread->Priority(), tpIdle);
  EXPECT_FALSE(IsCallingThread(thread.get()));
  thread->StartCycles();
  thread->WaitFor();
  EXPECT_TRUE(calling);
  EXPECT_FALSE(main);
  EXPECT_EQ(policy, SCHED_IDLE);
  // After the thread has ended, ThreadID reads 0.
  EXPECT_EQ(thread->ThreadID(), 0);
}

} // namespace
} // namespace quillet
