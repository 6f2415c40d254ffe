/*
 * Holds address space back under a finite address-space limit and gives it up when an allocation
 * fails, so that the failure's error has room to be built.
 */
#include "tarnel/error/allocation_reserve.hpp"

#include <sys/mman.h>
#include <sys/resource.h>

#include <atomic>

namespace tarnel {

namespace {
std::atomic<void*> reserve{nullptr};
std::atomic<std::size_t> reserve_bytes{0};
}  // namespace

void hold_allocation_reserve(std::size_t bytes) noexcept {
  struct rlimit limit {};
  if (bytes == 0 || ::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return;
  if (reserve.load() != nullptr) return;
  // Never touched: the mapping counts against the limit, not against memory.
  void* held = ::mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (held == MAP_FAILED) return;
  reserve_bytes.store(bytes);
  void* none = nullptr;
  if (!reserve.compare_exchange_strong(none, held)) ::munmap(held, bytes);
}

bool release_allocation_reserve() noexcept {
  // The exchange hands the mapping to one caller alone: of several threads failing together one
  // unmaps it, the others get false.
  void* held = reserve.exchange(nullptr);
  if (held == nullptr) return false;
  ::munmap(held, reserve_bytes.load());
  return true;
}

}  // namespace tarnel
