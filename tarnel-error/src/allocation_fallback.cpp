#include "tarnel/error/allocation_fallback.hpp"

#include <bitset>
#include <cstdint>
#include <mutex>

namespace tarnel {

namespace {

// A few strands' and jobs' worth many times over; once all of it is in use a
// failure throws again.
constexpr std::size_t kAreaBytes = std::size_t{64} << 10;
// The unit of the area's blocks, and their alignment; the area's own
// alignment is the most a block can have.
constexpr std::size_t kGranule = 64;
constexpr std::size_t kGranules = kAreaBytes / kGranule;
constexpr std::size_t kAreaAlignment = 4096;

alignas(kAreaAlignment) constinit unsigned char area[kAreaBytes] = {};
// Under `area_mutex`: the granules in use, and at each block's first granule
// the number of granules it spans.
constinit std::mutex area_mutex;
constinit std::bitset<kGranules> in_use;
constinit std::uint16_t block_granules[kGranules] = {};

thread_local constinit int open_scopes = 0;

}  // namespace

MustNotFailAllocations::MustNotFailAllocations() noexcept { ++open_scopes; }
MustNotFailAllocations::~MustNotFailAllocations() { --open_scopes; }

void* allocation_fallback(std::size_t bytes, std::size_t alignment) noexcept {
  if (open_scopes == 0) return nullptr;
  if ((alignment & (alignment - 1)) != 0 || alignment > kAreaAlignment || bytes > kAreaBytes) return nullptr;
  const std::size_t needed = bytes == 0 ? 1 : (bytes + kGranule - 1) / kGranule;
  const std::size_t step = alignment <= kGranule ? 1 : alignment / kGranule;
  const std::lock_guard lock(area_mutex);
  // First fit: past a granule in use the next candidate is the next aligned one.
  for (std::size_t first = 0; first + needed <= kGranules;) {
    std::size_t free_run = 0;
    while (free_run < needed && !in_use[first + free_run]) ++free_run;
    if (free_run == needed) {
      for (std::size_t i = 0; i < needed; ++i) in_use[first + i] = true;
      block_granules[first] = static_cast<std::uint16_t>(needed);
      return area + first * kGranule;
    }
    first = (first + free_run + 1 + step - 1) / step * step;
  }
  return nullptr;
}

bool release_fallback_memory(const void* memory) noexcept {
  const auto address = reinterpret_cast<std::uintptr_t>(memory);
  const auto begin = reinterpret_cast<std::uintptr_t>(area);
  if (address < begin || address >= begin + kAreaBytes) return false;
  const std::size_t first = (address - begin) / kGranule;
  const std::lock_guard lock(area_mutex);
  for (std::size_t i = 0; i < block_granules[first]; ++i) in_use[first + i] = false;
  block_granules[first] = 0;
  return true;
}

}  // namespace tarnel
