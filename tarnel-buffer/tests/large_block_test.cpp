// Medium and large buffers come from blocks that are kept and reused once
// freed: a reused block must be big enough for the new buffer, and a zeroed
// buffer must never see what a reused (dirty) block held.

#include <algorithm>

#include <gtest/gtest.h>

#include "tarnel/buffer/buffer_mut.hpp"

namespace tarnel {
namespace {

TEST(LargeBlocks, ReusedBlocksHoldTheirBuffersAndZeroedOnesAreClean) {
  // Around the smallest medium block and its quarter-power classes, the
  // smallest large block and the huge-page size classes.
  const std::vector<size_t> sizes = {(64u << 10) - 64, 64u << 10, (64u << 10) + 1, 300'000, (1u << 19) + 3,
                                     (1u << 20) - 64, 1u << 20,           (2u << 20) - 64, (2u << 20) + 4000,
                                     (2u << 20) + 5000, (4u << 20) + 64, 7u << 20,        (3u << 20) + 123};
  for (size_t size : sizes) {
    SCOPED_TRACE(size);
    for (int round = 0; round < 2; ++round) {
      ByteBufferMut dirty = ByteBufferMut::with_capacity(size);
      ASSERT_GE(dirty.capacity(), size);
      std::fill_n(dirty.spare_capacity().data(), dirty.capacity(), uint8_t{0xAB});
    }
    ByteBufferMut zeroed = ByteBufferMut::zeroed(size);
    ASSERT_EQ(zeroed.len(), size);
    EXPECT_TRUE(std::all_of(zeroed.begin(), zeroed.end(), [](uint8_t b) { return b == 0; }));
    // A buffer of half the size may take the block the first one freed.
    ByteBufferMut half = ByteBufferMut::with_capacity(size / 2);
    ASSERT_GE(half.capacity(), size / 2);
    std::fill_n(half.spare_capacity().data(), half.capacity(), uint8_t{0xCD});
  }
}

}  // namespace
}  // namespace tarnel
