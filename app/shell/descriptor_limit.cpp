/*
 * Lifts the soft descriptor limit, and does nothing when it already equals the hard one.
 */
#include "app/shell/descriptor_limit.h"

#include <sys/resource.h>

namespace quenzo {

void raise_descriptor_limit() {
  rlimit limit;
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace quenzo
