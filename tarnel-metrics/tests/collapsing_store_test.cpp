/*
 * Feeds short key sequences to a four-bin store and checks the ranked keys, total count, bin count
 * and collapsed flag that each leaves. The ranked keys show which adds were folded together.
 */
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tarnel/metrics/collapsing_store.hpp"

namespace tarnel {
namespace {

// Keys in rank order as the store reports them.
std::vector<std::int32_t> ranked_keys(const CollapsingLowestStore& s) {
  std::vector<std::int32_t> keys;
  for (std::uint64_t r = 0; r < s.count(); ++r) keys.push_back(s.key_at_rank(r));
  return keys;
}

TEST(CollapsingLowestStore, Cases) {
  struct Case {
    std::string name;
    std::vector<std::int32_t> adds;
    std::vector<std::int32_t> ranked;
    // Spans lowest to highest key, empty bins included: adding 5, 7, 4 gives 4, covering 4 through
    // 7.
    std::size_t bins;
    bool collapsed;
  };
  // Four bins at most.
  const std::vector<Case> cases = {
      {"single", {5}, {5}, 1, false},
      {"grows both ways", {5, 7, 4}, {4, 5, 7}, 4, false},
      {"negative keys", {-3, -1, -3}, {-3, -3, -1}, 3, false},
      {"high key merges lowest", {1, 2, 3, 4, 6}, {3, 3, 3, 4, 6}, 4, true},
      {"jump far above", {1, 2, 100}, {97, 97, 100}, 4, true},
      {"low key beyond width joins lowest", {10, 13, 2}, {10, 10, 13}, 4, true},
      {"low key after collapse", {1, 9, 8, 0}, {6, 6, 8, 9}, 4, true},
      {"extreme keys", {INT32_MIN, INT32_MAX}, {INT32_MAX - 3, INT32_MAX}, 4, true},
  };
  for (const Case& c : cases) {
    CollapsingLowestStore store{4};
    for (std::int32_t k : c.adds) store.add(k);
    // Collapsing moves keys but loses no counts: 1, 2, 3, 4, 6 needs the window 3 to 6, so 1 and 2
    // become 3 and the total stays 5.
    EXPECT_EQ(store.count(), c.adds.size()) << c.name;
    EXPECT_EQ(ranked_keys(store), c.ranked) << c.name;
    EXPECT_EQ(store.bin_count(), c.bins) << c.name;
    EXPECT_EQ(store.is_collapsed(), c.collapsed) << c.name;
  }
}

}  // namespace
}  // namespace tarnel
