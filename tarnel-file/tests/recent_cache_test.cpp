// The recent-segment cache keeps the segments used last within its byte
// capacity, dropping the least recently used first.

#include <gtest/gtest.h>

#include <vector>

#include "tarnel/buffer/buffer_mut.hpp"
#include "tarnel/file/segments/recent_cache.hpp"
#include "tarnel/io/runtime.hpp"

namespace tarnel {
namespace {

// One step: put `bytes` bytes as segment `id`, or (bytes 0) get `id`, which
// must be found or not; `held` is the cache's size after the step.
struct Step {
  uint32_t id;
  uint64_t bytes;
  bool found;
  uint64_t held;
};

TEST(RecentSegmentCache, KeepsTheMostRecentlyUsedWithinItsCapacity) {
  Runtime runtime{RuntimeOptions{1, 1}};
  const RecentSegmentCache cache(10);
  const std::vector<Step> steps = {
      {1, 0, false, 0},   // nothing yet
      {1, 4, true, 4},    {2, 4, true, 8},
      {1, 0, true, 8},    // 1 is now the most recent
      {3, 4, true, 8},    // over capacity: 2 goes, not 1
      {2, 0, false, 8},   {1, 0, true, 8}, {3, 0, true, 8},
      {1, 6, true, 10},   // replaced: its old size no longer counts
      {4, 11, false, 10}, // larger than the capacity: not kept, nothing dropped
      {4, 0, false, 10},  {3, 0, true, 10},
      {5, 10, true, 10},  // takes the whole capacity
      {1, 0, false, 10},  {3, 0, false, 10}, {5, 0, true, 10},
  };
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step& step = steps[i];
    if (step.bytes > 0) {
      ByteBuffer bytes = BufferMut<uint8_t>::zeroed_aligned(step.bytes, Alignment(1)).freeze();
      ASSERT_TRUE(block_on(runtime.handle(), cache.put(SegmentId(step.id), std::move(bytes))).ok());
    }
    auto got = block_on(runtime.handle(), cache.get(SegmentId(step.id)));
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got->has_value(), step.found) << "step " << i;
    if (step.bytes > 0 && got->has_value()) {
      EXPECT_EQ((*got)->len(), step.bytes) << "step " << i;
    }
    EXPECT_EQ(cache.held_bytes(), step.held) << "step " << i;
  }
}

TEST(RecentSegmentCache, ClearedItHoldsNothingAndFillsAgainWithinItsCapacity) {
  Runtime runtime{RuntimeOptions{1, 1}};
  const RecentSegmentCache cache(10);
  auto put = [&](uint32_t id, uint64_t bytes) {
    ByteBuffer buffer = BufferMut<uint8_t>::zeroed_aligned(bytes, Alignment(1)).freeze();
    ASSERT_TRUE(block_on(runtime.handle(), cache.put(SegmentId(id), std::move(buffer))).ok());
  };
  auto found = [&](uint32_t id) {
    auto got = block_on(runtime.handle(), cache.get(SegmentId(id)));
    return got.ok() && got->has_value();
  };
  put(1, 4);
  put(2, 4);
  cache.clear();
  EXPECT_EQ(cache.held_bytes(), 0u);
  EXPECT_FALSE(found(1));
  EXPECT_FALSE(found(2));
  // The capacity is whole again: three puts of 4 keep the last two.
  put(1, 4);
  put(2, 4);
  put(3, 4);
  EXPECT_EQ(cache.held_bytes(), 8u);
  EXPECT_FALSE(found(1));
  EXPECT_TRUE(found(2));
  EXPECT_TRUE(found(3));
}

}  // namespace
}  // namespace tarnel
