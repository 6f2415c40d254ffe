/*
 * Fixes the number of registry shards at first use: four per processor, rounded up to a power of
 * two, so 6 processors give 32.
 */
#include "tarnel/session/registry.hpp"

#include <algorithm>
#include <bit>

#include "tarnel/utils/parallelism.hpp"

namespace tarnel::session_detail {

std::size_t registry_shard_count() {
  static const std::size_t count = [] {
    const std::size_t processors = processor_count();
    return std::bit_ceil(std::max<std::size_t>(processors * 4, 2));
  }();
  return count;
}

}  // namespace tarnel::session_detail
