// Shells start with a soft limit of 1,024 descriptors for the sake of
// programs that use select(); the hard limit, which any process may raise
// its soft one to, is mostly far higher. This program never selects, and
// its reads and writes of thousands of files at once go faster with more of
// them open, so it takes what it may, as many programs do. A hard limit set
// as low as the soft one (`ulimit -n`) stays the bound the program keeps to.
#include "descriptor_limit.hpp"

#include <sys/resource.h>

#include <algorithm>

namespace tarnel::tui {

void raise_descriptor_limit() {
  // Beyond a million the program has no use for more.
  constexpr rlim_t kEnough = rlim_t{1} << 20;
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  const rlim_t wanted = std::min(limit.rlim_max, kEnough);
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= wanted) return;
  limit.rlim_cur = wanted;
  (void)::setrlimit(RLIMIT_NOFILE, &limit);  // a refusal leaves the limit as it was
}

}  // namespace tarnel::tui
