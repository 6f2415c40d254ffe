#include "buffer/large_blocks.hpp"

#include "buffer/kept_blocks.hpp"
#include "buffer/medium_blocks.hpp"

#include <sys/mman.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <vector>


#include <tarnel/error/allocation_failure.hpp>

namespace tarnel::detail {

namespace {

// Room for the merged reads of one random-order pass over a few hundred MiB:
// their buffers live until their last segment is used, so a pass holds most
// of them at once, and the next pass reuses them instead of faulting in fresh
// memory. Counted in block sizes, which round the reads up (see below).
constexpr size_t kKeptBytes = size_t{384} << 20;

constexpr size_t kHugePage = size_t{2} << 20;
constexpr size_t kPage = 4096;

constexpr bool is_mapped(size_t bytes) { return kKeepFreedBlocks && bytes >= kLargeBlockSmallest; }

constexpr size_t round_up(size_t n, size_t to) { return (n + to - 1) / to * to; }

// Mapped blocks come in whole huge pages plus one page: the merged reads of
// one pass vary in size, and a freed block serves any later read of its
// class. The extra page holds a full read's header and alignment, so that a
// 4 MiB read takes a 4 MiB class, not a 6 MiB one. Pages past what a user
// writes are never touched and cost no memory.
constexpr size_t block_size(size_t bytes) { return round_up(bytes > kPage ? bytes - kPage : 1, kHugePage) + kPage; }

// Zeroed pages starting on a huge-page boundary, advised to use huge pages:
// a mapping one huge page longer, less its unaligned head and its tail.
void* map_block(size_t length) noexcept {
  const size_t reserved = length + kHugePage;
  void* raw = ::mmap(nullptr, reserved, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = round_up(start, kHugePage);
  if (aligned > start) ::munmap(raw, aligned - start);
  const size_t tail = start + reserved - (aligned + length);
  if (tail > 0) ::munmap(reinterpret_cast<void*>(aligned + length), tail);
  auto* memory = reinterpret_cast<void*>(aligned);
  (void)::madvise(memory, length, MADV_HUGEPAGE);
  return memory;
}

void release(void* memory, size_t bytes) noexcept {
  if (is_mapped(bytes)) {
    ::munmap(memory, bytes);
  } else {
    std::free(memory);
  }
}

using Clock = std::chrono::steady_clock;

struct Kept {
  void* memory;
  size_t bytes;
  Clock::time_point since;
};

struct LargeBlocks {
  std::mutex mutex;
  std::vector<Kept> blocks;
  size_t bytes = 0;

  // Frees the blocks kept since before `now - kKeptFor`. Called with the mutex held.
  void release_stale(Clock::time_point now) noexcept {
    for (size_t i = 0; i < blocks.size();) {
      if (now - blocks[i].since < kKeptFor) {
        ++i;
        continue;
      }
      release(blocks[i].memory, blocks[i].bytes);
      bytes -= blocks[i].bytes;
      blocks[i] = blocks.back();
      blocks.pop_back();
    }
  }
};

LargeBlocks& large_blocks() noexcept { return kept_blocks_of_the_process<LargeBlocks>(); }

// The smallest kept block of `bytes` to twice that, or null.
void* take_kept(size_t bytes, size_t& got) noexcept {
  LargeBlocks& kept = large_blocks();
  std::lock_guard lock(kept.mutex);
  kept.release_stale(Clock::now());
  size_t best = kept.blocks.size();
  for (size_t i = 0; i < kept.blocks.size(); ++i) {
    const size_t size = kept.blocks[i].bytes;
    if (size >= bytes && size - bytes <= bytes && (best == kept.blocks.size() || size < kept.blocks[best].bytes))
      best = i;
  }
  if (best == kept.blocks.size()) return nullptr;
  const Kept block = kept.blocks[best];
  kept.blocks[best] = kept.blocks.back();
  kept.blocks.pop_back();
  kept.bytes -= block.bytes;
  got = block.bytes;
  return block.memory;
}

bool keep(void* memory, size_t bytes) noexcept {
  if (bytes > kKeptBytes / 4) return false;
  LargeBlocks& kept = large_blocks();
  std::lock_guard lock(kept.mutex);
  const Clock::time_point now = Clock::now();
  kept.release_stale(now);
  if (kept.bytes + bytes > kKeptBytes) return false;
  try {
    kept.blocks.push_back(Kept{memory, bytes, now});
  } catch (...) {
    return false;
  }
  kept.bytes += bytes;
  return true;
}

}  // namespace

bool is_large_block(size_t bytes) noexcept { return is_mapped(bytes) || is_medium_block(bytes); }

void* try_allocate_large_block(size_t bytes, bool zeroed, size_t& got) noexcept {
  if (is_medium_block(bytes)) return take_medium_block(bytes, zeroed, got);
  const size_t size = block_size(bytes);
  if (!zeroed) {
    if (void* memory = take_kept(size, got)) return memory;
  }
  void* memory = map_block(size);
  if (memory != nullptr) got = size;
  return memory;
}

void* allocate_large_block(size_t bytes, bool zeroed, size_t& got) {
  if (!is_large_block(bytes)) return nullptr;
  void* memory = try_allocate_large_block(bytes, zeroed, got);
  if (memory == nullptr) throw AllocationFailed(bytes);
  return memory;
}

void free_block(void* memory, size_t bytes) noexcept {
  if (is_medium_block(bytes)) return free_medium_block(memory, bytes);
  if (!is_mapped(bytes) || !keep(memory, bytes)) release(memory, bytes);
}

}  // namespace tarnel::detail
