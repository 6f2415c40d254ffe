// Statistics on demand through the aggregate functions.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "../aggregate_fn/test_arrays.hpp"
#include "tarnel/array/arrays/null/null.hpp"
#include "tarnel/array/stats/stats_set.hpp"
#include "tarnel/array/stats/trace_warn.hpp"

namespace tarnel {
namespace {

using test::ctx;
using test::nprim;
using test::prim;
using test::strs;

// Asks small hand-made arrays for statistics and compares the answers with values worked out by
// hand. The compute helper unwraps two layers: an error fails the test and becomes nullopt, while
// a success may itself hold nullopt because the statistic has no value for that array. The typed
// and hint calls skip the helper, since they report a failure as nullopt plus a warning. Tests
// that check warnings swap in a sink that appends to one shared list, and put the previous sink
// back before they inspect it.
std::optional<Scalar> compute(const ArrayRef& array, Stat stat) {
  TarnelResult<std::optional<Scalar>> result = array.statistics().compute_stat(stat, ctx());
  EXPECT_TRUE(result.ok()) << result.error().to_string();
  return result.ok() ? *result : std::nullopt;
}

TEST(StatsComputeTest, NoValueWhereTheStatisticDoesNotApply) {
  // With no rows there is nothing to be constant, so the answer is none rather than true or false.
  EXPECT_FALSE(compute(prim<int32_t>({}), Stat::IsConstant));
  EXPECT_FALSE(compute(nprim<int32_t>({std::nullopt, std::nullopt}), Stat::Max));
  EXPECT_FALSE(compute(prim<int32_t>({1, 2}), Stat::NaNCount));
  EXPECT_FALSE(compute(strs({"a", "b"}), Stat::Sum));
}

TEST(StatsComputeTest, ComputesEveryKind) {
  // Nulls are skipped by the aggregates: 3, null, 1, 5 has maximum 5, minimum 1, sum 3 + 1 + 5 = 9
  // and one null.
  const ArrayRef a = nprim<int32_t>({3, std::nullopt, 1, 5});
  EXPECT_EQ(compute(a, Stat::Max), Scalar::from_i32(5));
  EXPECT_EQ(compute(a, Stat::Min), Scalar::from_i32(1));
  // The sum of an i32 column comes back as a nullable i64, wider than its input.
  EXPECT_EQ(compute(a, Stat::Sum), Scalar::primitive<int64_t>(9, Nullability::Nullable));
  EXPECT_EQ(compute(a, Stat::NullCount), Scalar::from_u64(1));
  EXPECT_EQ(compute(a, Stat::IsConstant), Scalar::from_bool(false));
  // The repeated 1 tells the two orders apart: 1, 1, 2 is sorted but not strictly sorted.
  EXPECT_EQ(compute(prim<int32_t>({1, 1, 2}), Stat::IsSorted), Scalar::from_bool(true));
  EXPECT_EQ(compute(prim<int32_t>({1, 1, 2}), Stat::IsStrictSorted), Scalar::from_bool(false));
  EXPECT_EQ(compute(prim<double>({1.0, std::nan(""), 2.0}), Stat::NaNCount), Scalar::from_u64(1));
  // Two i32 values of 4 bytes each.
  EXPECT_EQ(compute(prim<int32_t>({1, 2}), Stat::UncompressedSizeInBytes), Scalar::from_u64(8));
}

TEST(StatsComputeTest, NullCounts) {
  EXPECT_EQ(compute(prim<int32_t>({1, 2, 3, 4, 5}), Stat::NullCount), Scalar::from_u64(0));
  EXPECT_EQ(compute(NullArray::make(5), Stat::NullCount), Scalar::from_u64(5));
}

TEST(StatsComputeTest, InexactCachedValueIsRecomputedAndStoredExact) {
  const ArrayRef a = prim<int32_t>({3, 9, 4});
  // 100 lies above the real maximum of 9, so an answer taken from the cache would show.
  a.statistics().set(Stat::Max, StatValue::inexact(Scalar::from_i32(100)));
  EXPECT_EQ(compute(a, Stat::Max), Scalar::from_i32(9));
  const std::optional<StatValue> cached = a.statistics().get(Stat::Max);
  ASSERT_TRUE(cached.has_value());
  EXPECT_TRUE(cached->is_exact());
  EXPECT_EQ(cached->value, Scalar::from_i32(9));
}

TEST(StatsComputeTest, ExactCachedValueAnswersWithoutComputing) {
  const ArrayRef a = prim<int32_t>({3, 9, 4});
  a.statistics().set(Stat::Max, StatValue::exact(Scalar::from_i32(42)));  // a lie, but exact
  // The real maximum is 9, so 42 can only have come from the cache.
  EXPECT_EQ(compute(a, Stat::Max), Scalar::from_i32(42));
}

TEST(StatsComputeTest, ComputeAllSkipsMissingValues) {
  const ArrayRef a = prim<int32_t>({2, 1});
  // NaNCount has no value for integers. It is left out of the result without failing the call, so
  // two of the three entries remain, Min before NullCount as requested.
  const Stat wanted[] = {Stat::NaNCount, Stat::Min, Stat::NullCount};
  TarnelResult<StatsSet> set = a.statistics().compute_all(wanted, ctx());
  ASSERT_TRUE(set.ok());
  ASSERT_EQ(set->size(), 2u);
  EXPECT_EQ(set->iter()[0].stat, Stat::Min);
  EXPECT_EQ(set->iter()[1].stat, Stat::NullCount);
  EXPECT_TRUE(set->iter()[0].value.is_exact());
}

// A function-local static, which the sink lambdas can reach without a capture. Entries outlive a
// test, so each test that reads the list clears it first.
std::vector<std::string>& warnings() {
  static std::vector<std::string> seen;
  return seen;
}

TEST(StatsComputeTest, FailedHintIsNoneWithOneWarning) {
  warnings().clear();
  const TraceWarnSink previous = set_trace_warn_sink(
      [](std::string_view target, std::string_view message) { warnings().push_back(fmt::format("{}|{}", target, message)); });
  const ArrayRef a = prim<int32_t>({1, 2});
  // A NullCount of the wrong kind can only come from a corrupt set.
  a.statistics().set(Stat::NullCount, StatValue::exact(Scalar::from_str("x")));
  EXPECT_EQ(a.statistics().compute_null_count(ctx()), std::nullopt);
  // 1 and 2 differ, so this hint succeeds and adds no warning; the single warning counted below
  // belongs to the null count.
  EXPECT_EQ(a.statistics().compute_is_constant(ctx()), std::optional<bool>(false));
  // Restored before the ASSERT, which returns from the test when it fails and would leave this
  // sink installed.
  set_trace_warn_sink(previous);
  ASSERT_EQ(warnings().size(), 1u);
  // rfind with position 0 can only match at the start, so this is a prefix test on the target.
  EXPECT_EQ(warnings()[0].rfind("tarnel_array::stats::array|", 0), 0u) << warnings()[0];
  EXPECT_NE(warnings()[0].find("Failed to compute stat null_count as usize"), std::string::npos) << warnings()[0];
}

// Typed statistics for each integer type: the value when it fits the type;
// none (after a warning naming the statistic and the type) when it does not;
// none without a warning when there is no value at all.
TEST(StatsComputeTest, IntegerStatisticsAsEachType) {
  // 300 fits u16 and i64 but not u8, which ends at 255; 7 fits all the types asked for below.
  const ArrayRef a = prim<uint16_t>({7, 300});
  const StatsSetRef stats = a.statistics();
  EXPECT_EQ(stats.compute_as<uint16_t>(Stat::Max, ctx()), std::optional<uint16_t>(300));
  EXPECT_EQ(stats.compute_as<int64_t>(Stat::Max, ctx()), std::optional<int64_t>(300));
  EXPECT_EQ(stats.compute_as<int8_t>(Stat::Min, ctx()), std::optional<int8_t>(7));
  EXPECT_EQ(stats.compute_as<uint32_t>(Stat::Min, ctx()), std::optional<uint32_t>(7));
  EXPECT_EQ(prim<int64_t>({-5, 9}).statistics().compute_as<int64_t>(Stat::Min, ctx()), std::optional<int64_t>(-5));

  warnings().clear();
  const TraceWarnSink previous = set_trace_warn_sink(
      [](std::string_view target, std::string_view message) { warnings().push_back(fmt::format("{}|{}", target, message)); });
  EXPECT_EQ(stats.compute_as<uint8_t>(Stat::Max, ctx()), std::nullopt);
  EXPECT_EQ(nprim<int32_t>({std::nullopt, std::nullopt}).statistics().compute_as<int32_t>(Stat::Min, ctx()), std::nullopt);
  set_trace_warn_sink(previous);
  // The all-null minimum adds nothing to the list, so the one entry is that of 300 as u8.
  ASSERT_EQ(warnings().size(), 1u);
  EXPECT_NE(warnings()[0].find("Failed to compute stat max as u8"), std::string::npos) << warnings()[0];
}

}  // namespace
}  // namespace tarnel
