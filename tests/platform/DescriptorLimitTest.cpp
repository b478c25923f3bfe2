/*
 * Checks that RaiseDescriptorLimit lifts a lowered soft open-file limit to the hard one and
 * answers it, and answers the same when the soft limit is already there.
 */
#include "platform/DescriptorLimit.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

namespace quillet {
namespace {

TEST(DescriptorLimit, SoftLimitRisesToTheHardOne) {
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  // Halving needs a hard limit of at least 2 to leave room to rise.
  if (saved.rlim_max < 2) {
    GTEST_SKIP() << "no room below the hard limit";
  }
  rlimit lowered = saved;
  lowered.rlim_cur = saved.rlim_max / 2;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  EXPECT_EQ(RaiseDescriptorLimit(), saved.rlim_max);
  rlimit now{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &now), 0);
  EXPECT_EQ(now.rlim_cur, saved.rlim_max);
  EXPECT_EQ(RaiseDescriptorLimit(), saved.rlim_max); // already there
  // Puts the process limits back as they were before the test.
  setrlimit(RLIMIT_NOFILE, &saved);
}

} // namespace
} // namespace quillet
