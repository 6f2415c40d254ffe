// Sums: result types, per-type addition with overflow to null, NaN rules,
// decimal totals, constants, partials and the cached Sum statistic.
#include <gtest/gtest.h>

#include <cmath>

#include "tarnel/array/aggregate_fn/fns/sum.hpp"
#include "tarnel/array/aggregate_fn/session.hpp"
#include "tarnel/array/arrays/chunked/chunked.hpp"
#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/stats/stats_set.hpp"
#include "test_arrays.hpp"

namespace tarnel {
namespace {

using test::ctx;
using test::nprim;
using test::prim;

// Returns true when the addition overflowed, in which case the total is no longer meaningful. The
// array must be primitive, since the conversion is dereferenced without a check.
TarnelResult<bool> add_into(SumState& state, const ArrayRef& array, bool skip_nans = true) {
  return accumulate_primitive(state, *PrimitiveArray::from_array(array), ctx(), skip_nans);
}

// The alternative held in the total is chosen by the type of the result, not of the input: a U8
// input sums in uint64_t and an F16 input in double, both starting at zero.
TEST(SumState, KindFollowsTheResultType) {
  EXPECT_EQ(std::get<uint64_t>(SumState::for_dtype(*sum_dtype(DType::primitive(PType::U8, Nullability::NonNullable))).total), 0u);
  EXPECT_EQ(std::get<double>(SumState::for_dtype(*sum_dtype(DType::primitive(PType::F16, Nullability::NonNullable))).total), 0.0);
  // 38 digits is the most that a signed 128-bit integer holds in full, since 10^38 - 1 is below
  // 2^127. One more digit moves the total to 256 bits.
  const auto d38 = std::get<SumState::Decimal>(SumState::for_dtype(DType::decimal(DecimalDType(38, 2), Nullability::Nullable)).total);
  EXPECT_EQ(d38.total.decimal_type(), DecimalType::I128);
  const auto d39 = std::get<SumState::Decimal>(SumState::for_dtype(DType::decimal(DecimalDType(39, 2), Nullability::Nullable)).total);
  EXPECT_EQ(d39.total.decimal_type(), DecimalType::I256);
  // Boolean arrays sum to a u64 count, so a boolean is not a result type and has no state to
  // build.
  EXPECT_STOPS(SumState::for_dtype(DType::boolean(Nullability::Nullable)), "Other error: Unsupported sum type");
}

TEST(AccumulatePrimitive, NarrowIntegersSumExactlyInBlocks) {
  SumState state{uint64_t{0}};
  // The total is 17,850,000, far outside the range of both u8 and u16, so the values have to be
  // widened before they are added.
  ASSERT_FALSE(*add_into(state, prim<uint8_t>(std::vector<uint8_t>(70000, 255))));
  EXPECT_EQ(std::get<uint64_t>(state.total), 255u * 70000u);

  // The null in the middle adds nothing and the valid rows around it still count: 1 + 2 + 3 = 6.
  SumState nulls{int64_t{0}};
  ASSERT_FALSE(*add_into(nulls, nprim<int16_t>({1, std::nullopt, 2, 3})));
  EXPECT_EQ(std::get<int64_t>(nulls.total), 6);

  // An all-invalid validity leaves the total alone, whatever the slots hold.
  SumState untouched{int64_t{5}};
  ASSERT_FALSE(*add_into(untouched, nprim<int32_t>({std::nullopt, std::nullopt})));
  EXPECT_EQ(std::get<int64_t>(untouched.total), 5);
}

TEST(AccumulatePrimitive, OverflowIsReportedNotWrapped) {
  struct Case {
    const char* name;
    SumState state;
    ArrayRef input;
    bool overflows;
  };
  // The two {10, -10} cases start from the same total and differ only in width. As i64 the running
  // total passes INT64_MAX at the first value and is reported, although the second would bring it
  // back. As i32 the block first sums to 0, and adding 0 to INT64_MAX - 5 overflows nothing.
  const Case cases[] = {
      {"u32 past u64", SumState{UINT64_MAX - 1}, prim<uint32_t>({1, 1}), true},
      {"u32 up to u64 max", SumState{UINT64_MAX - 1}, prim<uint32_t>({1}), false},
      // Every intermediate 64-bit total is tested.
      {"i64 out and back", SumState{int64_t{0}}, prim<int64_t>({INT64_MAX, 1, -1}), true},
      {"i64 near the top", SumState{INT64_MAX - 5}, prim<int64_t>({10, -10}), true},
      // A block sum of narrow values is exact: only the block total is tested.
      {"i32 block nets zero", SumState{INT64_MAX - 5}, prim<int32_t>({10, -10}), false},
      {"u64 past max", SumState{uint64_t{0}}, prim<uint64_t>({UINT64_MAX, 1}), true},
  };
  for (const Case& c : cases) {
    // Adding changes the state, and the cases are const, so each run works on a copy.
    SumState state = c.state;
    EXPECT_EQ(*add_into(state, c.input), c.overflows) << c.name;
  }
}

TEST(AccumulatePrimitive, FloatsAddInOrderWidenedToDouble) {
  // Each call starts from 0.0 and expects no overflow report: a double total goes to infinity
  // instead, which is an ordinary value here.
  auto total = [](const ArrayRef& input, bool skip) {
    SumState state{0.0};
    EXPECT_FALSE(*add_into(state, input, skip));
    return std::get<double>(state.total);
  };
  EXPECT_EQ(total(prim<double>({1.0, NAN, 2.0}), true), 3.0);
  EXPECT_TRUE(std::isnan(total(prim<double>({1.0, NAN, 2.0}), false)));
  // 16777216 is 2^24, where float can no longer represent the next integer. In float the 1.0 would
  // be lost; in double the total is exact.
  EXPECT_EQ(total(prim<float>({16777216.0f, 1.0f}), true), 16777217.0);
  EXPECT_EQ(total(prim<f16>({f16::from_bits(0x7c00), f16::from_f32(1.0f)}), true), INFINITY);
  // 0x7c01 is a NaN (skipped), 0x7c00 infinity (added).
  EXPECT_EQ(total(prim<f16>({f16::from_bits(0x7c01), f16::from_f32(2.0f)}), true), 2.0);
  // No input is NaN, so nothing is skipped, yet +infinity plus -infinity gives NaN. Skipping
  // applies to the rows and not to the total.
  EXPECT_TRUE(std::isnan(total(prim<f16>({f16::from_bits(0x7c00), f16::from_bits(0xfc00)}), true)));
}

// The state must have been built for the input's kind. A mismatch stops the program instead of
// converting the values or returning an error.
TEST(AccumulatePrimitive, MismatchedStateStops) {
  SumState state{uint64_t{0}};
  EXPECT_STOPS((void)add_into(state, prim<int8_t>({1})), "Other error: unsigned sum state with signed input");
  SumState floats{0.0};
  EXPECT_STOPS((void)add_into(floats, prim<uint8_t>({1})), "Other error: float sum state with unsigned input");
}

// Exact in 256 bits up to n = 76. 10^77 is above 2^255, about 5.79e76, and no longer fits.
i256 pow10(int n) {
  i256 v = 1;
  for (int i = 0; i < n; ++i) v *= 10;
  return v;
}

// The first template argument is the width of the total and the second the width of the stored
// values. The call takes the starting total, the values, an optional validity bitmap and the
// precision, and returns nothing when the total leaves either the width or the precision.
TEST(SumDecimalValues, ExactInTheTotalWidthAndWithinThePrecision) {
  const std::vector<int32_t> i32s{99999, 99999};
  EXPECT_EQ((sum_decimal_values<int64_t, int32_t>(0, i32s, nullptr, 15)), DecimalValue(int64_t{199998}));
  const std::vector<__int128> wide{99999, 99999};  // stored wider than the precision needs
  EXPECT_EQ((sum_decimal_values<int64_t, __int128>(0, wide, nullptr, 15)), DecimalValue(int64_t{199998}));

  // 6e75 twice is 1.2e76. That is below 2^255 but needs 77 digits, so only the precision check
  // refuses it.
  const std::vector<i256> big{pow10(75) * 6, pow10(75) * 6};
  EXPECT_EQ((sum_decimal_values<i256, i256>(0, big, nullptr, 76)), std::nullopt);  // fits 256 bits, not 76 digits
  // 99 * 10^74 is 9.9e75. Five of them make 4.95e76, which fits; the sixth gives 5.94e76, above
  // 2^255.
  const std::vector<i256> huge(6, pow10(74) * 99);
  EXPECT_EQ((sum_decimal_values<i256, i256>(0, huge, nullptr, 76)), std::nullopt);  // passes 2^255

  // Eighteen nines plus one is 10^18. It fits an int64_t easily but has 19 digits.
  const std::vector<int64_t> one{1};
  EXPECT_EQ((sum_decimal_values<int64_t, int64_t>(999999999999999999, one, nullptr, 18)), std::nullopt);
  // The running total passes INT64_MAX at the second 1. The net total of INT64_MAX - 4 has 19
  // digits, so it lies beyond precision 18 as well.
  const std::vector<int32_t> wobble{1, 1, -5};
  EXPECT_EQ((sum_decimal_values<int64_t, int32_t>(INT64_MAX - 1, wobble, nullptr, 18)), std::nullopt);

  // The middle value is read but contributes zero.
  const std::vector<int64_t> masked{1, 1000, 2};
  const bool flags[] = {true, false, true};
  const BitBuffer bits = BitBuffer::from_bools(flags);
  // 10 + 1 + 2 = 13: the 1000 is masked out and the starting total is included.
  EXPECT_EQ((sum_decimal_values<int64_t, int64_t>(10, masked, &bits, 18)), DecimalValue(int64_t{13}));
  // With no values the starting total comes back unchanged.
  EXPECT_EQ((sum_decimal_values<int64_t, int64_t>(7, {}, nullptr, 18)), DecimalValue(int64_t{7}));
}

TEST(SumDecimalChunk, AddsIntoTheStateOrReportsOverflow) {
  SumState::Decimal state{DecimalDType(15, 2), DecimalValue(int64_t{1})};
  const std::vector<int32_t> values{99999, 99999};
  // The chunk comes as raw bytes with its decimal type alongside, so the span is 8 bytes long for
  // two 32-bit values. The result is true on overflow; here 1 + 99999 + 99999 = 199999 stays
  // within 15 digits.
  EXPECT_FALSE(sum_decimal_chunk(state, DecimalType::I32,
                                 std::span(reinterpret_cast<const uint8_t*>(values.data()), 8), nullptr));
  EXPECT_EQ(state.total, DecimalValue(int64_t{199999}));
  // 998 + 2 = 1000 fits the 16-bit total but not the three digits of the precision, which counts
  // as overflow too.
  SumState::Decimal full{DecimalDType(3, 0), DecimalValue(int16_t{998})};
  const std::vector<int8_t> two{2};
  EXPECT_TRUE(sum_decimal_chunk(full, DecimalType::I8, std::span(reinterpret_cast<const uint8_t*>(two.data()), 1),
                                nullptr));
}

// Expected sums are nullable even where the input is not, because null is how a sum reports
// overflow.
Scalar u64n(uint64_t v) { return Scalar::primitive(v, Nullability::Nullable); }
Scalar i64n(int64_t v) { return Scalar::primitive(v, Nullability::Nullable); }
Scalar f64n(double v) { return Scalar::primitive(v, Nullability::Nullable); }

TEST(Sum, WholeArraysByType) {
  struct Case {
    const char* name;
    ArrayRef input;
    Scalar expected;
  };
  // Null means overflow and nothing else: empty, all-null and all-NaN inputs sum to zero.
  // Constants follow the same rules as spelled-out rows: 5 * 3 = 15 for the u8 constant, while
  // 2^62 * 4 is 2^64, past the i64 range, and becomes null.
  const Case cases[] = {
      {"empty", prim<int32_t>({}), i64n(0)},
      {"all null", nprim<int32_t>({std::nullopt, std::nullopt}), i64n(0)},
      {"bools", test::nbools({true, std::nullopt, true, false}), u64n(2)},
      {"u16 to u64", prim<uint16_t>({65535, 1}), u64n(65536)},
      {"i8 to i64", prim<int8_t>({-100, -100, 50}), i64n(-150)},
      {"floats skip NaN", prim<float>({1.5f, NAN, 2.0f}), f64n(3.5)},
      {"only NaN", prim<double>({NAN, NAN}), f64n(0.0)},
      {"i64 overflow", prim<int64_t>({INT64_MAX, 1}), Scalar::null(DType::primitive(PType::I64, Nullability::Nullable))},
      {"true constant", ConstantArray::new_bool(true, 5), u64n(5)},
      {"false constant", ConstantArray::new_bool(false, 5), u64n(0)},
      {"u8 constant", ConstantArray::new_u8(5, 3), u64n(15)},
      {"constant overflow", ConstantArray::make(Scalar::from_i64(int64_t{1} << 62), 4),
       Scalar::null(DType::primitive(PType::I64, Nullability::Nullable))},
      {"null constant", ConstantArray::make(Scalar::null(DType::primitive(PType::I32, Nullability::Nullable)), 4), i64n(0)},
      {"NaN constant", ConstantArray::make(Scalar::from_f64(NAN), 4), f64n(0.0)},
  };
  for (const Case& c : cases) {
    TarnelResult<Scalar> total = sum(c.input, test::ctx());
    ASSERT_TRUE(total.ok()) << c.name << ": " << total.error().to_string();
    EXPECT_EQ(*total, c.expected) << c.name << ": " << total->to_string();
    EXPECT_EQ(total->dtype(), c.expected.dtype()) << c.name;
  }
  // An unsupported input type is returned as an error naming the function and the type, unlike the
  // mismatched state above, which stops.
  EXPECT_EQ(sum(test::strs({"a"}), ctx()).error().to_string(),
            fmt::format("Other error: Aggregate function tarnel.sum cannot be applied to dtype {}",
                        DType::utf8(Nullability::NonNullable)));
}

// The product of value and length has to fit the precision of the sum. 9e75 * 2 is 1.8e76, which
// fits 256 bits but has 77 digits, so the result is null.
TEST(Sum, DecimalConstantsMultiplyWithinThePrecision) {
  const DecimalDType d(76, 0);
  const Scalar big = Scalar::decimal(DecimalValue(pow10(75) * 9), d, Nullability::NonNullable);
  EXPECT_TRUE(sum(ConstantArray::make(big, 2), ctx())->is_null());
  // The sum of precision 5 has precision 15 and keeps the scale. 1.25 is stored as 125, and four
  // rows give 500, which reads as 5.00, held in 64 bits where the input used 32.
  const DecimalDType small(5, 2);
  const Scalar v = Scalar::decimal(DecimalValue(int32_t{125}), small, Nullability::NonNullable);
  const Scalar total = *sum(ConstantArray::make(v, 4), ctx());
  EXPECT_EQ(total.dtype(), DType::decimal(DecimalDType(15, 2), Nullability::Nullable));
  EXPECT_EQ(total.as_decimal().value(), DecimalValue(int64_t{500}));
}

TEST(Sum, CachedAsAnExactStatistic) {
  // The first sum leaves its result on the array as a side effect, marked exact, in the nullable
  // type of the sum.
  ArrayRef values = prim<int32_t>({1, 2, 3});
  EXPECT_EQ(*sum(values, ctx()), i64n(6));
  const std::optional<StatValue> cached = values.statistics().get(Stat::Sum);
  ASSERT_TRUE(cached.has_value());
  EXPECT_TRUE(cached->is_exact());
  EXPECT_EQ(cached->value, i64n(6));

  // An exact value answers even against the data; an inexact one is replaced.
  ArrayRef lying = prim<int32_t>({1, 2, 3});
  lying.statistics().set(Stat::Sum, StatValue{i64n(100), Precision::Exact});
  EXPECT_EQ(*sum(lying, ctx()), i64n(100));
  ArrayRef bounded = prim<int32_t>({1, 2, 3});
  bounded.statistics().set(Stat::Sum, StatValue{i64n(100), Precision::Inexact});
  EXPECT_EQ(*sum(bounded, ctx()), i64n(6));
  EXPECT_TRUE(bounded.statistics().get(Stat::Sum)->is_exact());

  // A null (overflowed) sum is not cached, so it is computed again.
  ArrayRef overflowing = prim<int64_t>({INT64_MAX, 1});
  EXPECT_TRUE(sum(overflowing, ctx())->is_null());
  EXPECT_FALSE(overflowing.statistics().get(Stat::Sum).has_value());
}

// The accumulator is made for the type of the input rows; its partials are in the type of the sum.
AccumulatorRef sum_accumulator(bool skip_nans, const DType& dtype) {
  return tarnel_expect(make_aggregate_fn<SumAggregate>({skip_nans}).accumulator(dtype), "accepted");
}

// Partials arrive as u64 although the rows are u8. Reaching UINT64_MAX exactly is still a valid
// total; only the extra 1 saturates the accumulator, after which its partial is null.
TEST(SumAggregate, PartialsCombineWithTheOverflowRules) {
  const DType u8 = DType::primitive(PType::U8, Nullability::NonNullable);
  AccumulatorRef acc = sum_accumulator(true, u8);
  ASSERT_TRUE(acc->merge_partial(u64n(UINT64_MAX)).ok());
  EXPECT_FALSE(acc->is_saturated());
  ASSERT_TRUE(acc->merge_partial(u64n(1)).ok());
  EXPECT_TRUE(acc->is_saturated());
  EXPECT_TRUE(acc->partial_scalar()->is_null());
  // An overflow anywhere makes the combined sum null.
  AccumulatorRef other = sum_accumulator(true, u8);
  // Reading the partial above left the state in place, so flush still hands over the null. Merging
  // that null saturates an accumulator which has seen no rows of its own.
  ASSERT_TRUE(other->merge_partial(*acc->flush()).ok());
  EXPECT_TRUE(other->is_saturated());
  EXPECT_TRUE(other->finish()->is_null());
}

// The statistics here contradict the data on purpose, so each result shows where it came from. The
// array holds no NaN, yet an exact count of 3 is enough to make the total NaN without reading a
// row.
TEST(SumAggregate, FloatSumKeepingNaNAnswersFromStatistics) {
  const DType f64 = DType::primitive(PType::F64, Nullability::NonNullable);
  ArrayRef with_nans = prim<double>({1.0, 2.0});
  with_nans.statistics().set(Stat::NaNCount, StatValue{Scalar::from_u64(3), Precision::Exact});
  AccumulatorRef keeps = sum_accumulator(false, f64);
  ASSERT_TRUE(keeps->accumulate(with_nans, ctx()).ok());
  // A NaN total cannot change whatever is added to it, so it counts as saturated.
  EXPECT_TRUE(keeps->is_saturated());
  // Finishing also resets the accumulator: the same one is used again below, and its next result
  // shows no trace of the NaN.
  EXPECT_TRUE(std::isnan(*keeps->finish()->as_primitive().typed_value<double>()));

  ArrayRef clean = prim<double>({1.0, 2.0});
  // With exactly zero NaN values, keeping and skipping them give the same sum, so the cached 1.5
  // may be used even though the rows add up to 3.0.
  clean.statistics().set(Stat::NaNCount, StatValue{Scalar::from_u64(0), Precision::Exact});
  clean.statistics().set(Stat::Sum, StatValue{f64n(1.5), Precision::Exact});
  ASSERT_TRUE(keeps->accumulate(clean, ctx()).ok());
  EXPECT_EQ(*keeps->finish(), f64n(1.5));

  // Without an exact NaN count the data is read, and a cached Sum does not stand for a sum keeping NaN.
  ArrayRef unknown = prim<double>({1.0, 2.0});
  unknown.statistics().set(Stat::Sum, StatValue{f64n(1.5), Precision::Exact});
  ASSERT_TRUE(keeps->accumulate(unknown, ctx()).ok());
  EXPECT_EQ(*keeps->finish(), f64n(3.0));
}

// A float sum adds the rows one by one in their order, whatever pieces they
// come in: after 1e16, each 1.0 is lost to rounding, where the two together
// (a piece's cached sum, a constant's value times its rows) would count.
TEST(SumAggregate, FloatsAddInRowOrderWhateverThePieces) {
  const DType f64 = DType::primitive(PType::F64, Nullability::NonNullable);
  // Doubles near 1e16 are 2 apart. 1e16 + 1.0 falls halfway and rounds back to 1e16, both times,
  // while 1e16 + 2.0 would be 1e16 + 2. The expected total is therefore 1e16 itself.
  const Scalar in_order = f64n(1e16);
  // The array is returned with 2.0 in its statistics, a shortcut that the accumulator must not
  // take once its total is 1e16.
  auto ones_summed = [] {
    ArrayRef ones = prim<double>({1.0, 1.0});
    EXPECT_EQ(*sum(ones, ctx()), f64n(2.0));  // cached on the piece
    return ones;
  };
  const struct {
    const char* name;
    std::vector<ArrayRef> pieces;
  } cases[] = {
      {"a piece with its cached sum", {prim<double>({1e16}), ones_summed()}},
      {"a constant piece", {prim<double>({1e16}), ConstantArray::make(Scalar::from_f64(1.0), 2)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AccumulatorRef fed = sum_accumulator(true, f64);
    // The pieces are fed in twice, first one by one into an accumulator and then as a single
    // chunked array, and both routes must give the same total.
    for (const ArrayRef& piece : c.pieces) ASSERT_TRUE(fed->accumulate(piece, ctx()).ok());
    EXPECT_EQ(*fed->finish(), in_order);
    ArrayRef chunked = tarnel_expect(ChunkedArray::try_new(c.pieces, f64), "chunks");
    EXPECT_EQ(*sum(chunked, ctx()), in_order);
  }
  // A total still at +0.0 takes a cached sum as it stands: the rows from +0.0 gave it.
  AccumulatorRef fresh = sum_accumulator(true, f64);
  ArrayRef cached = prim<double>({1.0, 2.0});
  // The rows add up to 3.0, so a result of 7.0 shows that the cached sum was taken.
  cached.statistics().set(Stat::Sum, StatValue{f64n(7.0), Precision::Exact});
  ASSERT_TRUE(fresh->accumulate(cached, ctx()).ok());
  EXPECT_EQ(*fresh->finish(), f64n(7.0));
}

}  // namespace
}  // namespace tarnel
