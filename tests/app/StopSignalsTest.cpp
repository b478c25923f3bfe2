/*
 * Checks that a TStopSignals object blocks SIGINT and SIGTERM for its lifetime, hands each raised
 * signal back from Wait instead of letting it end the process, and unblocks both again when
 * destroyed.
 */
#include "app/StopSignals.h"

#include <gtest/gtest.h>

#include <pthread.h>

namespace quillet {
namespace {

bool Blocked(int ASignal) {
  sigset_t mask;
  // A null new set with SIG_BLOCK only queries the calling thread's current mask.
  pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  return sigismember(&mask, ASignal) == 1;
}

TEST(StopSignals, ReadsEachSignalInsteadOfDyingAndRestoresTheMask) {
  {
    TStopSignals signals;
    EXPECT_TRUE(Blocked(SIGINT) && Blocked(SIGTERM));
    raise(SIGTERM);
    EXPECT_EQ(signals.Wait(), SIGTERM);
    raise(SIGINT);
    EXPECT_EQ(signals.Wait(), SIGINT);
  }
  EXPECT_FALSE(Blocked(SIGINT) || Blocked(SIGTERM));
}

} // namespace
} // namespace quillet
