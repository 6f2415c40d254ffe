// Null and NaN counts, the four flags, and their statistics.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <string>
#include <vector>

#include "tarnel/array/aggregate_fn/fns/counts.hpp"
#include "tarnel/array/stats/stats_set.hpp"
#include "tarnel/array/stats/trace_warn.hpp"
#include "executor/test_encodings.hpp"
#include "test_arrays.hpp"

namespace tarnel {
namespace {

using test::ctx;
using test::nprim;
using test::prim;

TEST(NullCount, CountedOnceThenCached) {
  ArrayRef values = nprim<int32_t>({1, std::nullopt, std::nullopt, 4});
  EXPECT_EQ(*null_count(values, ctx()), 2u);
  // The first call leaves its answer in the array's statistics.
  EXPECT_EQ(values.statistics().get(Stat::NullCount)->value, Scalar::from_u64(2));
  EXPECT_EQ(*null_count(prim<int32_t>({1}), ctx()), 0u);
  EXPECT_EQ(*null_count(prim<int32_t>({}), ctx()), 0u);

  ArrayRef lying = prim<int32_t>({1, 2, 3, 4});
  // An exact statistic is returned without looking at the rows: the array has no nulls, yet the
  // answer is the stored 3.
  lying.statistics().set(Stat::NullCount, StatValue{Scalar::from_u64(3), Precision::Exact});
  EXPECT_EQ(*null_count(lying, ctx()), 3u);
  ArrayRef bounded = nprim<int32_t>({1, std::nullopt});
  // An inexact count does not settle the question, so the rows are counted; the result, 1, then
  // replaces the stored 2 as an exact value.
  bounded.statistics().set(Stat::NullCount, StatValue{Scalar::from_u64(2), Precision::Inexact});
  EXPECT_EQ(*null_count(bounded, ctx()), 1u);
  EXPECT_TRUE(bounded.statistics().get(Stat::NullCount)->is_exact());

  // Statistics come from files: one that is not a count is an error, not a stop.
  ArrayRef bad = prim<int32_t>({1});
  bad.statistics().set(Stat::NullCount, StatValue{Scalar::from_i32(-1), Precision::Exact});
  EXPECT_TRUE(null_count(bad, ctx()).error().to_string().starts_with(
      "Other error: Failed to convert null count stat to usize: "));
  ArrayRef too_many = prim<int32_t>({1});
  // Five nulls in an array of one row would take the subtraction of nulls from length below zero;
  // valid_count reports an error instead of wrapping round.
  too_many.statistics().set(Stat::NullCount, StatValue{Scalar::from_u64(5), Precision::Exact});
  EXPECT_EQ(too_many.valid_count(ctx()).error().to_string(), "Other error: Valid count exceeds array length");
}

// Count partials that are null, not primitive or not u64 fail the merge instead of stopping.
TEST(CountPartials, MalformedPartialsAreErrors) {
  const DType i32 = DType::primitive(PType::I32, Nullability::NonNullable);
  const DType f64 = DType::primitive(PType::F64, Nullability::NonNullable);
  struct Case {
    AggregateFnRef fn;
    DType input;
    const char* message;
  };
  // Each function starts from an input type it accepts: NaN counting gets f64 here, null counting
  // i32.
  const Case cases[] = {
      {make_aggregate_fn<NullCountAggregate>(), i32, "Other error: null_count partial should not be null"},
      {make_aggregate_fn<NanCountAggregate>(), f64, "Other error: nan_count partial should not be null"},
  };
  for (const Case& c : cases) {
    AccumulatorRef acc = *c.fn.accumulator(c.input);
    // A good partial goes in first, so that the final check can show that the three refused merges
    // left the count at 2.
    ASSERT_TRUE(acc->merge_partial(Scalar::from_u64(2)).ok());
    EXPECT_EQ(acc->merge_partial(Scalar::null(DType::primitive(PType::U64, Nullability::Nullable))).error().to_string(),
              c.message);
    // An i32 is primitive but of the wrong type, while the bool below is not primitive at all,
    // hence the two different messages.
    EXPECT_EQ(acc->merge_partial(Scalar::from_i32(1)).error().to_string(),
              "Other error: Attempting to read i32 scalar as u64");
    EXPECT_EQ(acc->merge_partial(Scalar::from_bool(true)).error().to_string(),
              "Other error: Failed to convert scalar to primitive");
    EXPECT_EQ(*acc->finish(), Scalar::from_u64(2));
  }
}

TEST(NanCount, OnlyFloatsWithValidRowsAreCounted) {
  ArrayRef values = nprim<double>({1.0, NAN, std::nullopt, NAN});
  // Rows 1 and 3 hold NaN; the null in row 2 is not counted.
  EXPECT_EQ(*nan_count(values, ctx()), 2u);
  EXPECT_EQ(values.statistics().get(Stat::NaNCount)->value, Scalar::from_u64(2));
  EXPECT_EQ(*nan_count(values, ctx()), 2u);

  // Answers that need no counting are not cached.
  ArrayRef ints = prim<int32_t>({1});
  // An integer type cannot hold NaN, so the type alone gives the answer.
  EXPECT_EQ(*nan_count(ints, ctx()), 0u);
  EXPECT_FALSE(ints.statistics().get(Stat::NaNCount).has_value());
  ArrayRef empty = prim<float>({});
  EXPECT_EQ(*nan_count(empty, ctx()), 0u);
  EXPECT_FALSE(empty.statistics().get(Stat::NaNCount).has_value());
  ArrayRef nulls = nprim<double>({std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt});
  EXPECT_EQ(*nan_count(nulls, ctx()), 0u);
  EXPECT_FALSE(nulls.statistics().get(Stat::NaNCount).has_value());
  // Finding out that every row is null needs the null count, and that one is cached although the
  // NaN count is not.
  EXPECT_EQ(nulls.statistics().get(Stat::NullCount)->value, Scalar::from_u64(5));
  // The type asked about is the extension type, not the f64 storage beneath it, so the stored NaN
  // is not counted.
  EXPECT_EQ(*nan_count(test::ext_array(prim<double>({NAN})), ctx()), 0u);

  // A NaN hidden under a null row does not count; f16 by its bits.
  ArrayRef halves = prim<f16>({f16::from_bits(0x7c00), f16::from_bits(0x8000), f16::from_bits(0x7c01),
                               f16::from_bits(0xfe00)});
  // 0x7c00 is infinity and 0x8000 is negative zero. Only the last two have all exponent bits set
  // and a nonzero mantissa, which makes them NaN.
  EXPECT_EQ(*nan_count(halves, ctx()), 2u);
  // One NaN repeated over 1000 rows counts once per row; a null constant counts none, whatever its
  // length.
  EXPECT_EQ(*nan_count(ConstantArray::make(Scalar::from_f64(NAN), 1000), ctx()), 1000u);
  EXPECT_EQ(*nan_count(ConstantArray::make(Scalar::null(DType::primitive(PType::F64, Nullability::Nullable)), 9),
                       ctx()),
            0u);

  ArrayRef stated = prim<int32_t>({1});
  // The stored statistic is consulted before the type: this i32 array answers 4, where an i32
  // array without the statistic gives 0.
  stated.statistics().set(Stat::NaNCount, StatValue{Scalar::from_u64(4), Precision::Exact});
  EXPECT_EQ(*nan_count(stated, ctx()), 4u);
}

TEST(ValidityCounts, FromTheValidityAlone) {
  ArrayRef mixed = nprim<int32_t>({1, std::nullopt, 3});
  EXPECT_EQ(*mixed.valid_count(ctx()), 2u);
  EXPECT_EQ(*mixed.invalid_count(ctx()), 1u);
  // The questions about validity also leave the null count in the statistics: one null in three
  // rows.
  EXPECT_EQ(mixed.statistics().get(Stat::NullCount)->value, Scalar::from_u64(1));
  EXPECT_FALSE(*mixed.all_valid(ctx()));
  EXPECT_FALSE(*mixed.all_invalid(ctx()));
  EXPECT_TRUE(*mixed.is_valid(0, ctx()));
  EXPECT_FALSE(*mixed.is_valid(1, ctx()));
  // Index 3 equals the length, so it is the first one out of range and gives an error rather than
  // an answer.
  EXPECT_EQ(mixed.is_valid(3, ctx()).error().kind(), ErrorKind::OutOfBounds);
  // A validity array whose row reads as null (an encoding of another writer's
  // that answers so) says neither valid nor invalid.
  const ArrayRef null_bits = into_array<test::Lazy>({test::LazyData{test::nbools({true, std::nullopt})},
                                                     DType::boolean(Nullability::NonNullable), 2, {}, std::nullopt});
  const ArrayRef odd = PrimitiveArray::from_values<int32_t>({1, 2}, Validity::from_array(null_bits)).into_array();
  // Only the row asked about matters: row 0 reads as true and is answered, although row 1 of the
  // same validity array is null.
  EXPECT_TRUE(*odd.is_valid(0, ctx()));
  EXPECT_EQ(odd.is_valid(1, ctx()).error().to_string(), "Other error: validity value at index 1 is null");
  ArrayRef none_valid = nprim<int32_t>({std::nullopt, std::nullopt});
  EXPECT_TRUE(*none_valid.all_invalid(ctx()));
  // The type is nullable but no row is null, so the answer has to come from the validity and not
  // from the type.
  ArrayRef every_valid = nprim<int32_t>({1, 2});
  EXPECT_TRUE(*every_valid.all_valid(ctx()));
  // With no rows there is nothing invalid, so an empty array counts as all valid.
  EXPECT_TRUE(*prim<int32_t>({}).all_valid(ctx()));
  EXPECT_FALSE(*prim<int32_t>({1}).all_invalid(ctx()));
}

// The sink lambda below captures nothing, so it reaches the messages through this function's
// static vector. The vector outlives a test, so the test clears it before use.
std::vector<std::string>& warnings() {
  static std::vector<std::string> seen;
  return seen;
}

// A validity array whose extremes cannot be computed (here one whose
// execution yields integers in place of its booleans) says neither all valid
// nor all invalid: each question warns once and answers no, it does not fail.
TEST(ValidityCounts, ExtremesThatCannotBeComputedAnswerNo) {
  const ArrayRef not_bools = into_array<test::Lazy>(
      {test::LazyData{prim<int32_t>({1, 0})}, DType::boolean(Nullability::NonNullable), 2, {}, std::nullopt});
  const ArrayRef values = PrimitiveArray::from_values<int32_t>({1, 2}, Validity::from_array(not_bools)).into_array();
  warnings().clear();
  const TraceWarnSink previous = set_trace_warn_sink(
      [](std::string_view, std::string_view message) { warnings().emplace_back(message); });
  const TarnelResult<bool> all_valid = values.all_valid(ctx());
  const TarnelResult<bool> all_invalid = values.all_invalid(ctx());
  // The earlier sink goes back before the first ASSERT, since a failing ASSERT returns from the
  // test and would leave the recording sink installed for later tests.
  set_trace_warn_sink(previous);
  ASSERT_TRUE(all_valid.ok()) << all_valid.error();
  ASSERT_TRUE(all_invalid.ok()) << all_invalid.error();
  EXPECT_FALSE(*all_valid);
  EXPECT_FALSE(*all_invalid);
  ASSERT_EQ(warnings().size(), 2u);
  // all_valid asks for the minimum of the validity bools, which is true only if all are true;
  // all_invalid asks for the maximum, which is false only if all are false. The warnings therefore
  // arrive in the order of the two calls.
  EXPECT_EQ(warnings()[0].rfind("Failed to compute stat min: ", 0), 0u) << warnings()[0];
  EXPECT_EQ(warnings()[1].rfind("Failed to compute stat max: ", 0), 0u) << warnings()[1];
}

// Feeds the batches to one accumulator, so a flag carries over from batch to batch. The input type
// is taken from the first batch, so the list must not be empty.
template <class A>
Scalar flag_over(std::vector<ArrayRef> batches) {
  AccumulatorRef acc = tarnel_expect(make_aggregate_fn<A>().accumulator(batches[0].dtype()), "acc");
  for (const ArrayRef& batch : batches) EXPECT_TRUE(acc->accumulate(batch, ctx()).ok());
  return *acc->finish();
}

TEST(Flags, TrueUntilABatchBreaksThem) {
  const Scalar t = Scalar::from_bool(true), f = Scalar::from_bool(false);
  EXPECT_EQ(flag_over<AllNullAggregate>({nprim<int32_t>({std::nullopt})}), t);
  // The first batch keeps the flag true; the valid row in the second turns it false.
  EXPECT_EQ(flag_over<AllNullAggregate>({nprim<int32_t>({std::nullopt}), nprim<int32_t>({1})}), f);
  EXPECT_EQ(flag_over<AllNonNullAggregate>({prim<int32_t>({1, 2})}), t);
  EXPECT_EQ(flag_over<AllNonNullAggregate>({nprim<int32_t>({1, std::nullopt})}), f);
  const Scalar tn = Scalar::boolean(true, Nullability::Nullable), fn = Scalar::boolean(false, Nullability::Nullable);
  // A null row is not NaN, so it breaks "all NaN". Two null rows do not break "no NaN" below, as
  // neither holds a NaN.
  EXPECT_EQ(flag_over<AllNanAggregate>({nprim<double>({NAN, std::nullopt})}), fn);
  EXPECT_EQ(flag_over<AllNanAggregate>({prim<double>({NAN, NAN})}), tn);
  EXPECT_EQ(flag_over<AllNonNanAggregate>({nprim<double>({std::nullopt, std::nullopt})}), tn);
  EXPECT_EQ(flag_over<AllNonNanAggregate>({prim<double>({1.0, NAN})}), fn);

  // Once false, later batches of any type are skipped without an error.
  AccumulatorRef acc =
      tarnel_expect(make_aggregate_fn<AllNullAggregate>().accumulator(DType::primitive(PType::I32, Nullability::NonNullable)), "acc");
  // A valid row settles the flag as false. The string batch that follows would not match the i32
  // input type, but it is skipped before that matters.
  ASSERT_TRUE(acc->accumulate(prim<int32_t>({1}), ctx()).ok());
  EXPECT_TRUE(acc->accumulate(test::strs({"x"}), ctx()).ok());
  // Merging has no such shortcut: a null partial is an error even when the flag is already false.
  EXPECT_EQ(acc->merge_partial(Scalar::null(DType::boolean(Nullability::Nullable))).error().to_string(),
            "Other error: Can't extract present value from null scalar");
}

}  // namespace
}  // namespace tarnel
