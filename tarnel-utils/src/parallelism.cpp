#include "tarnel/utils/parallelism.hpp"

#include <sched.h>
#include <unistd.h>

namespace tarnel {
namespace {

std::optional<std::size_t> query_available_parallelism() {
  // The affinity mask honours taskset and container CPU sets; the online
  // count is the fallback when the mask cannot be read.
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<std::size_t>(n);
  }
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  if (online > 0) return static_cast<std::size_t>(online);
  return std::nullopt;
}

}  // namespace

std::optional<std::size_t> available_parallelism_cached() {
  // Function-local static: concurrent first callers wait for the one query.
  static const std::optional<std::size_t> cached = query_available_parallelism();
  return cached;
}

std::size_t processor_count() { return available_parallelism_cached().value_or(1); }

}  // namespace tarnel
