/*
 * Checks that ListCountBelow treats a null list as below any limit and compares a list's count
 * strictly against the limit.
 */
#include "core/IdThreadSafe.h"

#include <gtest/gtest.h>

namespace quillet {
namespace {

TEST(IdThreadSafe, ListCountBelow) {
  EXPECT_TRUE(ListCountBelow<int>(nullptr, 0));
  TThreadList<int> list;
  list.Add(1);
  list.Add(2);
  EXPECT_FALSE(ListCountBelow(&list, 2));
  EXPECT_TRUE(ListCountBelow(&list, 3));
  EXPECT_FALSE(ListCountBelow(&list, 0));
}

} // namespace
} // namespace quillet
