/*
 * Exercises the small value types that steer a cascade: the context that carries path, depth and
 * flags from parent to child, the selector that says which child indices a rule covers, and the
 * debug text of a scheme id. A context grows only through descend, which returns a new one and
 * uses up one level of depth.
 */
#include <gtest/gtest.h>

#include "tarnel/compressor/context.hpp"
#include "tarnel/compressor/scheme.hpp"
#include "tarnel/testing/stops.hpp"
#include "tarnel/utils/debug.hpp"

namespace tarnel::compressor {
namespace {

TEST(CompressorContext, DisplayPath) {
  struct Case {
    std::vector<CascadeStep> path;
    std::string text;
  };
  // An empty path and a step named kRootStepName both show the short word root, the step with its
  // child index. The last name merely contains that word and is printed whole.
  const std::vector<Case> cases = {
      {{}, "root"},
      {{{kRootStepName, 1}, {"tarnel.int.for", 0}}, "root[1] > tarnel.int.for[0]"},
      {{{"tarnel.int.dict", 1}}, "tarnel.int.dict[1]"},
      {{{"tarnel.compressor.rootx", 2}}, "tarnel.compressor.rootx[2]"},
  };
  for (const Case& c : cases) {
    CompressorContext ctx;
    ctx.path = c.path;
    EXPECT_EQ(ctx.fmt_display_path(), c.text);
  }
}

TEST(CompressorContext, DescendKeepsFlagsAndCountsDepth) {
  CompressorContext ctx = CompressorContext::root();
  ctx.is_sample = true;
  ctx.wants_distinct_values = true;
  ctx.remaining_depth = 1;
  CompressorContext child = ctx.descend("tarnel.int.dict", 1);
  EXPECT_EQ(child.remaining_depth, 0u);
  EXPECT_TRUE(child.is_sample);
  EXPECT_TRUE(child.wants_distinct_values);
  ASSERT_EQ(child.path.size(), 1u);
  EXPECT_EQ(child.path[0], (CascadeStep{"tarnel.int.dict", 1}));
  // The parent is read again after descending, and its path must not have gained the child's step.
  EXPECT_TRUE(ctx.path.empty());
}

TEST(CompressorContextDeathTest, DescendBelowZeroStops) {
  CompressorContext ctx;
  ctx.remaining_depth = 0;
  EXPECT_STOPS(ctx.descend("tarnel.int.dict", 0), "Assertion failed error: cannot descend: cascade depth exhausted");
}

// Selecting many children from an empty list covers none of them, unlike all().
TEST(ChildSelector, Covers) {
  struct Case {
    ChildSelector selector;
    uint64_t index;
    bool covered;
  };
  const std::vector<Case> cases = {
      {ChildSelector::all(), 7, true},           {ChildSelector::one(1), 1, true},
      {ChildSelector::one(1), 0, false},         {ChildSelector::many({1, 2}), 2, true},
      {ChildSelector::many({1, 2}), 0, false},   {ChildSelector::many(std::vector<uint64_t>{}), 0, false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.selector.covers(c.index), c.covered);
}

TEST(SchemeId, DebugForm) {
  EXPECT_EQ(to_debug_string(SchemeId{"tarnel.int.for"}), "SchemeId { name: \"tarnel.int.for\" }");
}

}  // namespace
}  // namespace tarnel::compressor
