#include <atomic>
#include <cstdint>
#include <random>

#include "tarnel/session/swap_map.hpp"

namespace tarnel::session_detail {

std::uint64_t next_random_seed() {
  static std::atomic<std::uint64_t> state = [] {
    std::random_device device;
    return (std::uint64_t{device()} << 32) ^ device();
  }();
  // Weyl sequence through a mixer: distinct, well spread seeds without a lock.
  return mix64(state.fetch_add(0x9E3779B97F4A7C15ULL, std::memory_order_relaxed));
}

}  // namespace tarnel::session_detail
