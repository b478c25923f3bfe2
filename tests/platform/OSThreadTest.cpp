#include "platform/OSThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <pthread.h>
#include <thread>

namespace quillet {
namespace {

// Runs ABody as its Execute.
class TLambdaThread : public TThread {
public:
  TLambdaThread(bool ACreateSuspended, std::size_t AStackSize, std::function<void()> ABody,
                std::atomic<int>* ADestroyed = nullptr)
      : TThread(ACreateSuspended, AStackSize), FBody(std::move(ABody)), FDestroyed(ADestroyed) {}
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
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      pthread_attr_getstacksize(&attr, &size);
      pthread_attr_destroy(&attr);
    }
    stackSize = size;
    id = CurrentThreadID();
  }));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(id, 0); // still suspended
  EXPECT_TRUE(thread->Suspended());
  thread->Resume();
  thread->WaitFor();
  EXPECT_EQ(stackSize, 256u * 1024u);
  EXPECT_NE(id, 0);
  EXPECT_NE(id, CurrentThreadID());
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
  thread->SetPriority(tpLowest); // applied to the running thread
  thread->SetPriority(tpIdle);
  release = true;
  thread->WaitFor();
  EXPECT_EQ(policy, SCHED_IDLE);
  EXPECT_EQ(thread->Priority(), tpIdle);
}

} // namespace
} // namespace quillet
