// The trainer ranks pairs by these counts: a count past what 16 bits hold
// must come out whole, or a column of long runs trains another table.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "codec/fsst_pair_counts.hpp"

namespace tarnel::fsst {
namespace {

TEST(FsstPairCounts, CountsPastSixteenBitsComeOutWhole) {
  struct Case {
    uint32_t at;
    uint64_t times;
  };
  const std::vector<Case> cases = {{7, 1}, {3, 65535}, {9, 65536}, {0, 65537}, {11, 200000}, {5, 2}};
  PairCounts counts(16);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    for (const Case& c : cases) {
      for (uint64_t i = 0; i < c.times; ++i) counts.add(c.at);
    }
    std::vector<uint32_t> first_counted;
    for (const Case& c : cases) {
      EXPECT_EQ(counts.count(c.at), c.times) << c.at;
      first_counted.push_back(c.at);
    }
    EXPECT_EQ(counts.touched(), first_counted);
    EXPECT_EQ(counts.count(1), 0U);
    // A cleared set counts from zero again, carries included.
    counts.clear();
    for (const Case& c : cases) EXPECT_EQ(counts.count(c.at), 0U) << c.at;
    EXPECT_TRUE(counts.touched().empty());
  }
}

}  // namespace
}  // namespace tarnel::fsst
