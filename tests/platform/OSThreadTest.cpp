/*
 * Tests thread objects and the OS threads they run on: stack size, suspended start,
 * self-destruction, priority levels, and a cache that parks ended OS threads for reuse. The
 * fixture installs a cache of its own as the thread source for each test and removes it
 * afterwards; cached threads are reused only for the same stack size and an unchanged level, take
 * the caller's signal mask, end when idle past the limit or above the parked count, and are joined
 * on Close.
 */
#include "platform/OSThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <mutex>
#include <pthread.h>
#include <string>
#include <thread>
#include <vector>

namespace quillet {
namespace {

// Runs ABody as its Execute.
class TLambdaThread : public TThread {
public:
  TLambdaThread(bool ACreateSuspended, std::size_t AStackSize, std::function<void()> ABody,
                std::atomic<int>* ADestroyed = nullptr)
      : TThread(ACreateSuspended, AStackSize), FBody(std::move(ABody)), FDestroyed(ADestroyed) {}
  // Counting destructions lets a test see that a free-on-terminate thread deleted itself.
  ~TLambdaThread() override {
    if (FDestroyed != nullptr) {
      ++*FDestroyed;
    }
  }

protected:
  void Execute() override { FBody(); }

private:
  std::function<void()> FBody;
  std::atomic<int>* FDestroyed;
};

TEST(OSThread, StackSizeIdsAndSuspendedStart) {
  std::atomic<std::size_t> stackSize{0};
  std::atomic<pid_t> id{0};
  TThreadPtr<TLambdaThread> thread(new TLambdaThread(true, 256 * 1024, [&] {
    pthread_attr_t attr;
    std::size_t size = 0;
    // The body reads the stack size its own thread really has and its OS thread id.
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      pthread_attr_getstacksize(&attr, &size);
      pthread_attr_destroy(&attr);
    }
    stackSize = size;
    id = CurrentThreadID();
  }));
  // Gives a thread that was wrongly started time to run, so the id check below would catch it.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(id, 0); // still suspended
  EXPECT_TRUE(thread->Suspended());
  thread->Resume();
  thread->WaitFor();
  // Sanitizers add room of their own; the system's 8 MiB default is far off either way.
  EXPECT_GE(stackSize, 256u * 1024u);
  EXPECT_LT(stackSize, 2u * 1024u * 1024u);
  EXPECT_NE(id, 0);
  EXPECT_NE(id, CurrentThreadID());
  // Once WaitFor returns, the object no longer reports an OS thread id.
  EXPECT_EQ(thread->ThreadID(), 0);
}

TEST(OSThread, FreeOnTerminateDestroysItselfOnItsOwnThread) {
  std::atomic<int> destroyed{0};
  std::atomic<bool> release{false};
  auto* thread = CreateThread<TLambdaThread>(
      false, 0,
      [&] {
        while (!release) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      },
      &destroyed);
  // Set while the body is still spinning, so the thread deletes itself when it ends and the test
  // never deletes it.
  thread->SetFreeOnTerminate(true);
  release = true;
  for (int i = 0; i < 2000 && destroyed == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(destroyed, 1);
}

TEST(OSThread, PriorityLevelsReachTheOSThread) {
  std::atomic<int> policy{-1};
  std::atomic<bool> release{false};
  TThreadPtr<TLambdaThread> thread(CreateThread<TLambdaThread>(false, 0, [&] {
    while (!release) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    policy = sched_getscheduler(0);
  }));
  // The first level reaches the running thread; the second replaces it, and tpIdle shows up as
  // SCHED_IDLE inside the body.
  thread->SetPriority(tpLowest); // applied to the running thread
  thread->SetPriority(tpIdle);
  release = true;
  thread->WaitFor();
  EXPECT_EQ(policy, SCHED_IDLE);
  EXPECT_EQ(thread->Priority(), tpIdle);
}

// Polls up to 2000 times at 5 ms, about 10 seconds in all, then answers the condition's final
// state.
bool WaitUntil(const std::function<bool()>& ACondition) {
  for (int i = 0; i < 2000 && !ACondition(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return ACondition();
}

// How many of AThreads the system still lists in this process.
int LiveCount(const std::vector<pid_t>& AThreads) {
  int count = 0;
  for (const pid_t id : AThreads) {
    // /proc/self/task holds one entry per thread of this process, named by its OS id.
    count += std::filesystem::exists("/proc/self/task/" + std::to_string(id)) ? 1 : 0;
  }
  return count;
}

// Runs the thread objects of one test on a cache of its own.
class OSThreadCache : public ::testing::Test {
protected:
  OSThreadCache() { SetOSThreadSource(&FCache); }
  ~OSThreadCache() override { SetOSThreadSource(nullptr); }

  // Runs a thread object to its end; answers the OS id its body ran on.
  static pid_t RunOnce(std::size_t AStackSize, bool ALowered = false) {
    std::atomic<pid_t> id{0};
    TThreadPtr<TLambdaThread> thread(
        new TLambdaThread(true, AStackSize, [&] { id = CurrentThreadID(); }));
    if (ALowered) {
      thread->SetPriority(tpLowest);
    }
    // Resumed only after the level is set, so a lowered run starts at that level.
    thread->Resume();
    thread->WaitFor();
    return id;
  }

  bool ParkedBecomes(std::size_t ACount) {
    return WaitUntil([&] { return FCache.ParkedCount() == ACount; });
  }

  // Keeps at most 4 parked threads; 60 seconds of idle time is far longer than any test waits, so
  // nothing expires on its own here.
  TOSThreadCache FCache{4, std::chrono::seconds(60)};
};

TEST_F(OSThreadCache, SameStackSizeReusesTheParkedThreadAsAThreadOfItsOwn) {
  const pid_t first = RunOnce(256 * 1024);
  ASSERT_TRUE(ParkedBecomes(1));
  EXPECT_EQ(RunOnce(256 * 1024), first);
  ASSERT_TRUE(ParkedBecomes(1));
  // Now two parked threads, one for each stack size.
  EXPECT_NE(RunOnce(512 * 1024), first); // another stack size needs another thread
  ASSERT_TRUE(ParkedBecomes(2));

  // Ids match only inside the body; the ended object no longer claims the OS thread.
  std::atomic<pid_t> outside{-1};
  std::atomic<pid_t> inside{-1};
  TThreadPtr<TLambdaThread> ended(new TLambdaThread(true, 256 * 1024, [] {}));
  ended->Resume();
  ended->WaitFor();
  ASSERT_TRUE(ParkedBecomes(2));
  std::atomic<int> destroyed{0};
  auto* reused = new TLambdaThread(
      true, 256 * 1024,
      [&] {
        // Read from inside the reused body: the ended object reports 0 even though its former OS
        // thread is running this body.
        outside = ended->ThreadID();
        inside = CurrentThreadID();
      },
      &destroyed);
  reused->SetFreeOnTerminate(true);
  reused->Resume();
  ASSERT_TRUE(WaitUntil([&] { return destroyed == 1; }));
  EXPECT_EQ(inside, first);
  EXPECT_EQ(outside, 0);
}

TEST_F(OSThreadCache, ParkedThreadTakesTheCallersSignalMask) {
  sigset_t usr1;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  const auto blockedInBody = [] {
    std::atomic<bool> blocked{false};
    TThreadPtr<TLambdaThread> thread(new TLambdaThread(true, 0, [&] {
      sigset_t mask;
      pthread_sigmask(SIG_BLOCK, nullptr, &mask);
      blocked = sigismember(&mask, SIGUSR1) == 1;
    }));
    thread->Resume();
    thread->WaitFor();
    return bool(blocked);
  };
  EXPECT_FALSE(blockedInBody());
  ASSERT_TRUE(ParkedBecomes(1));
  // The mask is taken from the thread that starts the body, so the same parked thread blocks
  // SIGUSR1 only on this run.
  pthread_sigmask(SIG_BLOCK, &usr1, nullptr);
  EXPECT_TRUE(blockedInBody());
  ASSERT_TRUE(ParkedBecomes(1));
  pthread_sigmask(SIG_UNBLOCK, &usr1, nullptr);
  EXPECT_FALSE(blockedInBody());
}

TEST_F(OSThreadCache, HeldThreadWaitsPastTheIdleTimeAndAnUnusedOneParksAgain) {
  // A 20 ms idle limit lets threads expire within the test.
  TOSThreadCache brief(4, std::chrono::milliseconds(20));
  SetOSThreadSource(&brief);
  const pid_t first = RunOnce(0);
  ASSERT_TRUE(WaitUntil([&] { return brief.ParkedCount() == 1; }));
  {
    std::unique_ptr<TOSThreadSlot> slot = brief.Hold(0);
    EXPECT_EQ(brief.ParkedCount(), 0u);
    // Five times the idle limit: a held thread is not ended by it.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::atomic<pid_t> id{0};
    slot->Start([&] { id = CurrentThreadID(); });
    ASSERT_TRUE(WaitUntil([&] { return id != 0; }));
    EXPECT_EQ(id, first);
  }
  ASSERT_TRUE(WaitUntil([&] { return brief.ParkedCount() == 1; }));
  {
    // Held but never started, the slot gives its thread back to the cache when released.
    std::unique_ptr<TOSThreadSlot> unused = brief.Hold(0);
    EXPECT_EQ(brief.ParkedCount(), 0u);
  }
  EXPECT_TRUE(WaitUntil([&] { return brief.ParkedCount() == 1; }));
  SetOSThreadSource(&FCache);
}

TEST_F(OSThreadCache, ThreadWithAChangedLevelIsNotReused) {
  const pid_t lowered = RunOnce(0, true);
  // The lowered thread is not handed out again, so a plain run gets another one.
  EXPECT_NE(RunOnce(0), lowered);
}

TEST_F(OSThreadCache, ParkedThreadsEndWhenIdleOverTheLimitOrClosed) {
  std::vector<pid_t> ids;
  {
    // Six at once: four park, two end.
    std::mutex lock;
    std::atomic<bool> release{false};
    std::vector<TThreadPtr<TLambdaThread>> threads;
    for (int i = 0; i < 6; ++i) {
      // Each body records its id under the lock, then waits until all six are running at once, so
      // none ends before the others have their own thread.
      threads.emplace_back(CreateThread<TLambdaThread>(false, 0, [&] {
        {
          std::lock_guard hold(lock);
          ids.push_back(CurrentThreadID());
        }
        while (!release) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      }));
    }
    ASSERT_TRUE(WaitUntil([&] {
      std::lock_guard hold(lock);
      return ids.size() == 6;
    }));
    release = true;
  }
  // Only four fit in the cache; the other two OS threads end.
  EXPECT_TRUE(ParkedBecomes(4));
  EXPECT_TRUE(WaitUntil([&] { return LiveCount(ids) == 4; }));
  FCache.Close();
  EXPECT_EQ(FCache.ParkedCount(), 0u);
  // Joined; the system may list a joined thread for a moment longer.
  EXPECT_TRUE(WaitUntil([&] { return LiveCount(ids) == 0; }));
  // Closed, it still runs bodies, each on a thread that then ends.
  const pid_t unparked = RunOnce(0);
  EXPECT_TRUE(WaitUntil([&] { return LiveCount({unparked}) == 0; }));

  TOSThreadCache brief(4, std::chrono::milliseconds(20));
  SetOSThreadSource(&brief);
  const pid_t idle = RunOnce(0);
  // After 20 ms idle the parked thread ends, leaving the cache empty.
  EXPECT_TRUE(WaitUntil([&] { return LiveCount({idle}) == 0; }));
  EXPECT_EQ(brief.ParkedCount(), 0u);
  // Switches back before brief leaves scope, so the source never points at a destroyed cache.
  SetOSThreadSource(&FCache);
}

} // namespace
} // namespace quillet
