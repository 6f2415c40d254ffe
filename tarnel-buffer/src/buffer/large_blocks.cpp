#include "buffer/large_blocks.hpp"

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace tarnel::detail {

#if defined(__SANITIZE_ADDRESS__)
#define TARNEL_KEEP_LARGE_BLOCKS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TARNEL_KEEP_LARGE_BLOCKS 0
#endif
#endif
#ifndef TARNEL_KEEP_LARGE_BLOCKS
#define TARNEL_KEEP_LARGE_BLOCKS 1
#endif

namespace {

// Room for the merged reads of one random-order pass over a few hundred MiB:
// their buffers live until their last segment is used, so a pass holds most
// of them at once, and the next pass reuses them instead of faulting in fresh
// memory.
constexpr size_t kKeptBytes = size_t{256} << 20;
// A block nobody took for this long goes back to the system at the next
// keep or take, so a process that stops reading does not hold its peak.
constexpr auto kKeptFor = std::chrono::seconds(2);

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
      std::free(blocks[i].memory);
      bytes -= blocks[i].bytes;
      blocks[i] = blocks.back();
      blocks.pop_back();
    }
  }
};

LargeBlocks& large_blocks() {
  static LargeBlocks* const blocks = new LargeBlocks();  // never destroyed: frees may come during exit
  return *blocks;
}

}  // namespace

void* take_large_block(size_t bytes, size_t& got) noexcept {
  if (!TARNEL_KEEP_LARGE_BLOCKS || bytes < kLargeBlockSmallest) return nullptr;
  LargeBlocks& kept = large_blocks();
  std::lock_guard lock(kept.mutex);
  kept.release_stale(Clock::now());
  size_t best = kept.blocks.size();
  for (size_t i = 0; i < kept.blocks.size(); ++i) {
    const size_t size = kept.blocks[i].bytes;
    if (size >= bytes && size - bytes <= bytes / 8 && (best == kept.blocks.size() || size < kept.blocks[best].bytes))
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

bool keep_large_block(void* memory, size_t bytes) noexcept {
  if (!TARNEL_KEEP_LARGE_BLOCKS || bytes < kLargeBlockSmallest || bytes > kKeptBytes / 4) return false;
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

}  // namespace tarnel::detail
