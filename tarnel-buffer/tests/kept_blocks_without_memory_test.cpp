// The first medium and large buffers of a process, asked for where every
// allocation fails: the kept blocks' own bookkeeping takes none, so the
// buffer comes (its blocks are not allocated with `new`) or its failure is
// thrown, never a stop in a function that may not throw.
#include <cstdlib>
#include <new>

#include <gtest/gtest.h>

#include "tarnel/buffer/buffer_mut.hpp"
#include "tarnel/testing/refused_allocations.hpp"

namespace tarnel {
namespace {

TEST(KeptBlocksWithoutMemory, TheFirstMediumAndLargeBuffersTakeNoAllocationOfTheirBookkeeping) {
  // In a process of its own: no earlier buffer has made the bookkeeping.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        testing::refuse_allocations = true;
        // Twice each: the second may take the block the first freed.
        for (size_t bytes : {size_t{100} << 10, size_t{100} << 10, size_t{8} << 20, size_t{8} << 20}) {
          try {
            ByteBufferMut buffer = ByteBufferMut::with_capacity(bytes);
            buffer.push_n(uint8_t{7}, bytes);
          } catch (const std::bad_alloc&) {
          }
        }
        testing::refuse_allocations = false;
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tarnel
