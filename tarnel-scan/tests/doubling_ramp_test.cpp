// The read-ahead's ramp: doubles up to its bound, reports its growth (the
// credits a consumer hands out), and never shrinks.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tarnel/scan/tuning.hpp"

namespace tarnel {
namespace {

TEST(DoublingRamp, DoublesUpToItsBoundAndReportsTheGrowth) {
  struct Case {
    const char* name;
    uint64_t first;
    uint64_t most;
    std::vector<uint64_t> grown;  // what each grow() returns
    uint64_t last;
  };
  const Case cases[] = {
      {"doubles to a power of two", 1, 8, {1, 2, 4, 0, 0}, 8},
      {"stops at a bound between powers", 1, 6, {1, 2, 2, 0}, 6},
      {"starts at its bound", 4, 4, {0, 0}, 4},
      {"starts above its bound, stays", 8, 4, {0, 0}, 8},
      {"vector to split rows", 2048, 100'000, {2048, 4096, 8192, 16384, 32768, 34464, 0}, 100'000},
  };
  for (const Case& c : cases) {
    DoublingRamp ramp(c.first, c.most);
    EXPECT_EQ(ramp.now(), c.first) << c.name;
    for (const uint64_t grown : c.grown) EXPECT_EQ(ramp.grow(), grown) << c.name;
    EXPECT_EQ(ramp.now(), c.last) << c.name;
  }
}

}  // namespace
}  // namespace tarnel
