// The fallback area serves allocations that failed where they must not, and
// takes back what is freed: a run of failures that each unwind never uses it
// up.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tarnel/error/allocation_fallback.hpp"

namespace tarnel {
namespace {

// Takes blocks of `bytes` until the area has no more, and gives them back as
// it goes.
struct Filled {
  explicit Filled(std::size_t bytes) {
    while (void* block = allocation_fallback(bytes)) blocks.push_back(block);
  }
  ~Filled() {
    for (void* block : blocks) release_fallback_memory(block);
  }
  Filled(const Filled&) = delete;
  Filled& operator=(const Filled&) = delete;
  std::vector<void*> blocks;
};

TEST(AllocationFallback, ServesOnlyInsideAScope) {
  EXPECT_EQ(allocation_fallback(64), nullptr);
  const MustNotFailAllocations scope;
  void* block = allocation_fallback(64);
  ASSERT_NE(block, nullptr);
  EXPECT_TRUE(release_fallback_memory(block));
}

TEST(AllocationFallback, BlocksHaveTheirAlignment) {
  const MustNotFailAllocations scope;
  for (const std::size_t alignment : {std::size_t{1}, std::size_t{16}, std::size_t{64}, std::size_t{256},
                                      std::size_t{4096}}) {
    SCOPED_TRACE(alignment);
    void* before = allocation_fallback(1);  // so that the next block does not start the area
    void* block = allocation_fallback(100, alignment);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % alignment, 0U);
    release_fallback_memory(before);
    release_fallback_memory(block);
  }
  EXPECT_EQ(allocation_fallback(8, 3), nullptr) << "not a power of two";
  EXPECT_EQ(allocation_fallback(8, std::size_t{1} << 20), nullptr) << "beyond the area's own";
}

TEST(AllocationFallback, FreedMemoryIsServedAgain) {
  const MustNotFailAllocations scope;
  for (const std::size_t bytes : {std::size_t{72}, std::size_t{512}, std::size_t{20000}}) {
    SCOPED_TRACE(bytes);
    std::size_t served = 0;
    for (int round = 0; round < 3; ++round) {
      const Filled filled(bytes);
      ASSERT_FALSE(filled.blocks.empty());
      if (round == 0) served = filled.blocks.size();
      EXPECT_EQ(filled.blocks.size(), served) << "round " << round;
    }
  }
  // One freed block in a full area is the room for the next.
  Filled filled(64);
  ASSERT_EQ(allocation_fallback(64), nullptr);
  void* middle = filled.blocks[filled.blocks.size() / 2];
  EXPECT_TRUE(release_fallback_memory(middle));
  EXPECT_EQ(allocation_fallback(64), middle);
}

TEST(AllocationFallback, HeapMemoryIsNotTheAreas) {
  std::vector<char> heap(64);
  EXPECT_FALSE(release_fallback_memory(heap.data()));
  EXPECT_FALSE(release_fallback_memory(nullptr));
}

}  // namespace
}  // namespace tarnel
