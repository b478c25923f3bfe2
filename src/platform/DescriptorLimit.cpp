/*
 * Lifts the soft descriptor limit to the hard one when it is lower. Returns the soft limit then in
 * force, or 0 when it cannot be read.
 */
#include "platform/DescriptorLimit.h"

#include <sys/resource.h>

namespace quillet {

std::uint64_t RaiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
    return 0;
  }
  if (limit.rlim_cur < limit.rlim_max) {
    const rlim_t before = limit.rlim_cur;
    limit.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
      limit.rlim_cur = before;
    }
  }
  return limit.rlim_cur;
}

} // namespace quillet
