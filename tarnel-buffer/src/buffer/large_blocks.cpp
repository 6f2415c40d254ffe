#include "buffer/large_blocks.hpp"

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

constexpr size_t kKeptBytes = size_t{64} << 20;

struct Kept {
  void* memory;
  size_t bytes;
};

struct LargeBlocks {
  std::mutex mutex;
  std::vector<Kept> blocks;
  size_t bytes = 0;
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
  if (kept.bytes + bytes > kKeptBytes) return false;
  try {
    kept.blocks.push_back(Kept{memory, bytes});
  } catch (...) {
    return false;
  }
  kept.bytes += bytes;
  return true;
}

}  // namespace tarnel::detail
