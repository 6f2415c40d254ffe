#include "tarnel/error/allocation_fallback.hpp"

#include <atomic>
#include <cstdint>

namespace tarnel {

namespace {

// A few strands' worth many times over; once used up a failure throws again.
constexpr std::size_t kAreaBytes = std::size_t{64} << 10;
alignas(4096) constinit unsigned char area[kAreaBytes] = {};
constinit std::atomic<std::size_t> used{0};

thread_local constinit int open_scopes = 0;

}  // namespace

MustNotFailAllocations::MustNotFailAllocations() noexcept { ++open_scopes; }
MustNotFailAllocations::~MustNotFailAllocations() { --open_scopes; }

void* allocation_fallback(std::size_t bytes, std::size_t alignment) noexcept {
  if (open_scopes == 0) return nullptr;
  const std::size_t align = alignment < alignof(std::max_align_t) ? alignof(std::max_align_t) : alignment;
  if ((align & (align - 1)) != 0 || align > kAreaBytes) return nullptr;
  const std::size_t rounded = (bytes + align) / align * align;  // never empty
  std::size_t at = used.load(std::memory_order_relaxed);
  std::size_t begin = 0;
  do {
    begin = (at + align - 1) / align * align;
    if (begin > kAreaBytes || rounded > kAreaBytes - begin) return nullptr;
  } while (!used.compare_exchange_weak(at, begin + rounded, std::memory_order_relaxed));
  return area + begin;
}

bool is_fallback_memory(const void* memory) noexcept {
  const auto address = reinterpret_cast<std::uintptr_t>(memory);
  const auto begin = reinterpret_cast<std::uintptr_t>(area);
  return address >= begin && address < begin + kAreaBytes;
}

}  // namespace tarnel
