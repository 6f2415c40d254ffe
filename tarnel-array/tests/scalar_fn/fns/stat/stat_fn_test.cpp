// "tarnel.stat" reads cached statistics into a constant column: counts
// become flags (inexact counts only prove what an upper bound can), other
// statistics are read as they are, and a missing one is null.
#include <gtest/gtest.h>

#include "scalar_fn/fns/binary/binary_test_util.hpp"
#include "tarnel/array/aggregate_fn/fns/counts.hpp"
#include "tarnel/array/aggregate_fn/fns/min_max.hpp"
#include "tarnel/array/aggregate_fn/stat_aggregates.hpp"
#include "tarnel/array/aggregate_fn/typed.hpp"
#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/scalar_fn/scalar_fn_array.hpp"
#include "tarnel/array/executor/execute.hpp"
#include "tarnel/array/executor/execution.hpp"
#include "tarnel/array/session/array_library_session.hpp"
#include "tarnel/array/scalar_fn/fns/stat/stat_fn.hpp"
#include "tarnel/array/stats/stats_set.hpp"
#include <tarnel/testing/log_capture.hpp>

namespace tarnel {
namespace {

// The count is planted in the cache and need not fit the data: the ten values hold no null, yet a
// case may claim 10 nulls. An answer that follows the claim must therefore have come from the
// cache, not from a scan.
ArrayRef ten_rows_with(Stat stat, uint64_t count, Precision precision) {
  const ArrayRef a = test::column<int32_t>({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  a.statistics().set(stat, StatValue{Scalar::from_u64(count), precision});
  return a;
}

// Evaluates the statistic over the whole input and returns the one scalar of the column. An empty
// optional means that the result was no constant, which differs from a constant null.
std::optional<Scalar> stat_of(AggregateFnRef fn, const ArrayRef& input) {
  // Executed whole: the statistics are those of the input itself, not of a slice.
  auto lazy = ScalarFnArray::apply(make_scalar_fn<StatFn>(StatOptions{std::move(fn)}), {input});
  EXPECT_TRUE(lazy.ok()) << lazy.error();
  ExecutionCtx ctx(array_library_session());
  // Stops at a columnar result, not a canonical one, so that a constant can stay a constant for
  // as_constant to recognise.
  auto result = execute_until_columnar(*lazy, ctx);
  EXPECT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->len(), input.len());
  return as_constant(*result);
}

TEST(StatFn, FlagsFromNullCounts) {
  const AggregateFnRef all_null = make_aggregate_fn<AllNullAggregate>();
  const AggregateFnRef all_non_null = make_aggregate_fn<AllNonNullAggregate>();
  struct Case {
    AggregateFnRef fn;
    uint64_t count;
    Precision precision;
    // Empty means that the flag is null: the cached count settles nothing.
    std::optional<bool> expected;
  };
  // An inexact count is an upper bound. With 10 rows, at most 3 nulls rules out all null, so the
  // flag is false, but at most 10 may be fewer and gives null. Likewise, at most 0 proves that no
  // row is null, while at most 2 may in truth be 0 and gives null.
  const Case cases[] = {
      {all_null, 10, Precision::Exact, true},    {all_null, 3, Precision::Exact, false},
      {all_null, 10, Precision::Inexact, {}},    {all_null, 3, Precision::Inexact, false},
      {all_non_null, 0, Precision::Exact, true}, {all_non_null, 2, Precision::Exact, false},
      {all_non_null, 0, Precision::Inexact, true}, {all_non_null, 2, Precision::Inexact, {}},
  };
  for (const Case& c : cases) {
    const std::optional<Scalar> s = stat_of(c.fn, ten_rows_with(Stat::NullCount, c.count, c.precision));
    ASSERT_TRUE(s.has_value());
    // A null scalar is turned into an empty optional first, so a flag that should be unknown
    // cannot pass as false, nor the other way round.
    EXPECT_EQ(s->is_null() ? std::nullopt : s->as_bool().value(), c.expected)
        << c.fn.to_string() << " " << c.count << " " << static_cast<int>(c.precision);
  }
}

TEST(StatFn, CachedStatisticOrNull) {
  const AggregateFnRef max = *stat_aggregate_fn(Stat::Max);
  const ArrayRef plain = test::column<int32_t>({1, 2, 3});
  // Nothing is cached yet, and the maximum is not worked out from the three values: the answer is
  // a null that still carries the type i32?.
  const std::optional<Scalar> missing = stat_of(max, plain);
  ASSERT_TRUE(missing.has_value());
  EXPECT_TRUE(missing->is_null());
  EXPECT_EQ(missing->dtype(), DType::primitive(PType::I32, Nullability::Nullable));
  // Unlike the null counts above, an inexact maximum is handed on as it is, and the result does
  // not show that it was only a bound.
  plain.statistics().set(Stat::Max, StatValue{Scalar::from_i32(3), Precision::Inexact});
  EXPECT_EQ(*stat_of(max, plain), Scalar::from_i32(3));
}

// Statistics may come from a file: a null count that is no count is an error
// of the evaluation, not a stop.
TEST(StatFn, CountThatIsNoCountIsAnError) {
  const ArrayRef input = test::column<int32_t>({1, 2, 3});
  // Plants a string where a number belongs. Building the lazy node still succeeds, since the
  // cached value is read only on execution, and there the failed conversion must come back as an
  // error.
  input.statistics().set(Stat::NullCount, StatValue{Scalar::from_str("three"), Precision::Exact});
  auto lazy = ScalarFnArray::apply(make_scalar_fn<StatFn>(StatOptions{make_aggregate_fn<AllNullAggregate>()}), {input});
  ASSERT_TRUE(lazy.ok()) << lazy.error();
  ExecutionCtx ctx(array_library_session());
  auto result = execute_until_columnar(*lazy, ctx);
  ASSERT_FALSE(result.ok());
  EXPECT_NE(result.error().to_string().find("Failed to get stat null_count as u64"), std::string::npos)
      << result.error().to_string();
}

// A max that keeps NaNs has no statistic slot: the column is null, and the
// trace says why.
TEST(StatFn, AggregateWithoutStatisticIsTracedAsNull) {
  // The capture has to be running at trace level before the evaluation, or the message would be
  // missed. It is stopped before its lines are read.
  testing::LogCapture trace(spdlog::level::trace, 8);
  const ArrayRef plain = test::column<int32_t>({1, 2, 3});
  // An exact maximum is cached on purpose: the null below then shows that it is not used for a
  // maximum that treats NaNs differently, even on an i32 column, which has none.
  plain.statistics().set(Stat::Max, StatValue{Scalar::from_i32(3), Precision::Exact});
  const AggregateFnRef nan_keeping_max = make_aggregate_fn<MaxAggregate>(NumericalAggregateOpts{false});
  const std::optional<Scalar> value = stat_of(nan_keeping_max, plain);
  trace.stop();

  ASSERT_TRUE(value.has_value());
  EXPECT_TRUE(value->is_null());
  EXPECT_TRUE(trace.logged(fmt::format(
      "No legacy Stat slot for aggregate {}; stat expression will resolve to null", nan_keeping_max)))
      << ::testing::PrintToString(trace.lines());
}

TEST(StatFn, UnsupportedInputType) {
  const DType utf8 = DType::utf8(Nullability::NonNullable);
  // The type rule alone refuses a sum over strings, with no array and no execution. Only the kind
  // of the error is fixed, not its text.
  auto t = make_scalar_fn<StatFn>(StatOptions{*stat_aggregate_fn(Stat::Sum)}).return_dtype(std::vector<DType>{utf8});
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(t.error().kind(), ErrorKind::Other);
}

}  // namespace
}  // namespace tarnel
