/*
 * Checks how reduce_balanced groups its items by letting the combiner record the call tree, first
 * as nested brackets and then as a depth.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tarnel/utils/iter.hpp"

namespace tarnel {
namespace {

std::optional<std::string> join(std::vector<std::string> items) {
  return reduce_balanced(std::move(items), [](std::string l, std::string r) {
    return "(" + l + " & " + r + ")";
  });
}

TEST(ReduceBalanced, PairsNeighboursLevelByLevel) {
  struct Case {
    std::vector<std::string> items;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {{}, std::nullopt},
      {{"a"}, "a"},
      {{"a", "b"}, "(a & b)"},
      {{"a", "b", "c"}, "((a & b) & c)"},
      {{"a", "b", "c", "d"}, "((a & b) & (c & d))"},
      {{"a", "b", "c", "d", "e"}, "((a & b) & ((c & d) & e))"},
      {{"a", "b", "c", "d", "e", "f", "g"}, "(((a & b) & (c & d)) & ((e & f) & g))"},
  };
  // The brackets expose operand order as well as grouping, and an odd last item moves up a level
  // unchanged.
  for (const Case& c : cases) EXPECT_EQ(join(c.items), c.expected);
}

TEST(ReduceBalanced, DepthGrowsLogarithmically) {
  struct Depth {
    int d;
  };
  std::vector<Depth> leaves(1000, Depth{0});
  auto root = reduce_balanced(std::move(leaves), [](Depth l, Depth r) {
    return Depth{std::max(l.d, r.d) + 1};
  });
  ASSERT_TRUE(root);
  // Levels shrink 1000, 500, 250, 125, 63, 32, 16, 8, 4, 2, 1: ten combining steps, against 999
  // for a left fold.
  EXPECT_LE(root->d, 11);
}

}  // namespace
}  // namespace tarnel
