// Minimum and maximum: the states and their NaN, null and tie rules, the
// per-form kernels, and `min_max` with its statistics.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>

#include "tarnel/array/aggregate_fn/fns/is_constant.hpp"
#include "tarnel/array/aggregate_fn/fns/is_sorted.hpp"
#include "tarnel/array/aggregate_fn/fns/min_max.hpp"
#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/decimal/decimal.hpp"
#include "tarnel/array/arrays/dict/dict.hpp"
#include "tarnel/array/arrays/fixed_size_list/fixed_size_list.hpp"
#include "tarnel/array/arrays/list/list.hpp"
#include "tarnel/array/aggregate_fn/session.hpp"
#include "tarnel/array/stats/stats_set.hpp"
#include "tarnel/testing/padded_views.hpp"
#include "test_arrays.hpp"

namespace tarnel {
namespace {

using test::ctx;
using test::nprim;
using test::prim;

// Results are compared with non-nullable types because an extreme, once found, is a value and not
// a null, even when the column is nullable.
const DType kF64 = DType::primitive(PType::F64, Nullability::NonNullable);
const DType kI32 = DType::primitive(PType::I32, Nullability::NonNullable);

// Only for arrays that have something to order: an empty result fails the expectation and yields
// two default scalars instead of reading the empty optional. Callers that expect no result use
// min_max directly.
std::pair<Scalar, Scalar> extremes(const ArrayRef& array, bool skip_nans = true) {
  std::optional<MinMaxResult> r = tarnel_expect(min_max(array, ctx(), skip_nans), "min_max");
  EXPECT_TRUE(r.has_value());
  if (!r) return {};
  return {r->min, r->max};
}

// Exposes the exact pattern, since a NaN is unequal to itself under == and its payload would go
// unchecked.
uint64_t f64_bits(const Scalar& s) { return std::bit_cast<uint64_t>(*s.as_primitive().typed_value<double>()); }

TEST(ExtremumState, NaNSkippedOrPoisoning) {
  for (const bool skip : {false, true}) {
    ExtremumState max{std::nullopt, kF64, skip};
    ExtremumState min{std::nullopt, kF64, skip};
    // The NaN stands between two numbers, so it meets a value already held and is followed by
    // another candidate. Skipping it leaves 3.0 and 5.0 as the extremes; keeping it replaces the
    // held value.
    for (const double v : {3.0, double(NAN), 5.0}) {
      max.merge_max(Scalar::from_f64(v));
      min.merge_min(Scalar::from_f64(v));
    }
    if (skip) {
      EXPECT_EQ(*max.current, Scalar::from_f64(5.0));
      EXPECT_EQ(*min.current, Scalar::from_f64(3.0));
    } else {
      EXPECT_TRUE(max.is_nan());
      EXPECT_TRUE(min.is_nan());
      // A larger number after the NaN must not displace it, otherwise the result would depend on
      // the order of the rows.
      max.merge_max(Scalar::from_f64(7.0));
      EXPECT_EQ(f64_bits(*max.current), 0x7ff8000000000000u);  // the canonical quiet NaN, for good
    }
  }
  // Any NaN pattern counts, the stored one is canonical.
  ExtremumState poisoned{std::nullopt, kF64, false};
  // This pattern has its sign bit set and its quiet bit clear. It must be recognised as a NaN and
  // be stored as the canonical pattern, not copied.
  poisoned.merge_max(Scalar::from_f64(std::bit_cast<double>(uint64_t{0xfff0000000000001})));
  EXPECT_EQ(f64_bits(*poisoned.current), 0x7ff8000000000000u);
}

TEST(ExtremumState, SignedZerosOrderAndTiesKeepTheFirst) {
  ExtremumState max{std::nullopt, kF64, true}, min{std::nullopt, kF64, true};
  // The two zeros are equal under ==, so a plain comparison would keep -0.0 for both. In the total
  // order 0.0 is greater: the maximum must move to it while the minimum stays at -0.0. The sign
  // bit is checked because it is what tells the two apart.
  for (const double v : {-0.0, 0.0}) {
    max.merge_max(Scalar::from_f64(v));
    min.merge_min(Scalar::from_f64(v));
  }
  EXPECT_FALSE(std::signbit(*max.current->as_primitive().typed_value<double>()));
  EXPECT_TRUE(std::signbit(*min.current->as_primitive().typed_value<double>()));

  ExtremumState tie{std::nullopt, kI32, true};
  // Both candidates are 4 and differ only in nullability. The type still being nullable after the
  // second merge shows that a tie leaves the held scalar in place.
  tie.merge_max(Scalar::primitive(int32_t{4}, Nullability::Nullable));
  tie.merge_max(Scalar::from_i32(4));
  EXPECT_TRUE(tie.current->dtype().is_nullable());
  // A null candidate is passed over; the held 4 remains.
  tie.merge_max(Scalar::null(kI32.as_nullable()));
  EXPECT_EQ(*tie.current, Scalar::from_i32(4));
  EXPECT_EQ(*tie.value_scalar(), Scalar::primitive(int32_t{4}, Nullability::Nullable));
}

TEST(ExtremumState, IncomparableCandidatesStop) {
  ExtremumState max{std::nullopt, kI32, true};
  // A value must be held first, because the stop comes from comparing the next candidate with it:
  // an integer and a string have no order.
  max.merge_max(Scalar::from_i32(1));
  EXPECT_STOPS(max.merge_max(Scalar::from_str("a")), "Assertion failed error: incomparable max scalars");
}

TEST(MinMaxState, MergesPairsAndNaNs) {
  MinMaxState state{std::nullopt, std::nullopt, kF64, false};
  // An absent pair is what an array with nothing to order yields. Merging it leaves the state
  // empty, and an empty state becomes a null scalar.
  state.merge(std::nullopt);
  EXPECT_TRUE(state.to_scalar()->is_null());
  state.merge(MinMaxResult{Scalar::from_f64(1.0), Scalar::from_f64(2.0)});
  // Each side is merged for itself, so the result mixes the pairs: -1.0 comes from the second one
  // and 2.0 from the first.
  state.merge(MinMaxResult{Scalar::from_f64(-1.0), Scalar::from_f64(1.5)});
  const std::optional<MinMaxResult> held = MinMaxResult::from_scalar(*state.to_scalar());
  EXPECT_EQ(held->min, Scalar::from_f64(-1.0));
  EXPECT_EQ(held->max, Scalar::from_f64(2.0));
  // A NaN in the max alone poisons both.
  state.merge(MinMaxResult{Scalar::from_f64(0.0), Scalar::from_f64(NAN)});
  EXPECT_TRUE(state.is_nan());
  EXPECT_TRUE(std::isnan(*state.max->as_primitive().typed_value<double>()));
}

TEST(MinMaxDtype, StructOfNonNullableFields) {
  // The nullability moves outward: the struct is nullable, so that null can mean "nothing to
  // order", while its fields drop the nullability of the column.
  const DType d = min_max_dtype(kI32.as_nullable());
  EXPECT_TRUE(d.is_nullable());
  const StructFields& fields = d.as_struct_fields();
  EXPECT_EQ(fields.names()[0].view(), "min");
  EXPECT_EQ(fields.names()[1].view(), "max");
  EXPECT_EQ(*fields.field_by_index(0), kI32);
  EXPECT_EQ(*fields.field_by_index(1), kI32);
  EXPECT_TRUE(MinMaxResult::from_scalar(Scalar::null(d)) == std::nullopt);
  // An integer type has no NaN to return, so asking for one stops instead of giving some integer.
  EXPECT_STOPS(nan_scalar(kI32), fmt::format("Other error: NaN scalar requested for non-float dtype {}", kI32));
}

TEST(MinMaxPrimitive, ExtremesOfTheValidValues) {
  struct Case {
    const char* name;
    ArrayRef input;
    Scalar min, max;
  };
  // The u8 value 200 and the i8 value -56 are the same byte, so these two cases differ only in the
  // signedness of the comparison. Likewise 2^63 would be the least value if u64 were compared as
  // signed. In the case with NaNs of both signs, the nulls split the rows into three runs, and the
  // NaNs would sort at opposite ends, so both ends must filter them: what remains is 0.0, -3.0 and
  // 7.25. For f16, 0x7c00 is infinity, 0x7e00 a NaN and 0x3c00 is 1.0.
  const Case cases[] = {
      {"single", nprim<int32_t>({std::nullopt, 7}), Scalar::from_i32(7), Scalar::from_i32(7)},
      {"nulls skipped", nprim<int16_t>({5, std::nullopt, 9}), Scalar::from_i16(5), Scalar::from_i16(9)},
      {"unsigned", prim<uint8_t>({200, 3}), Scalar::from_u8(3), Scalar::from_u8(200)},
      {"signed", prim<int8_t>({-56, 3}), Scalar::from_i8(-56), Scalar::from_i8(3)},
      {"top bit", prim<uint64_t>({1, uint64_t{1} << 63}), Scalar::from_u64(1), Scalar::from_u64(uint64_t{1} << 63)},
      {"zeros", prim<float>({0.0f, -0.0f}), Scalar::from_f32(-0.0f), Scalar::from_f32(0.0f)},
      {"skip NaN", prim<double>({NAN, 1.5, NAN, -2.0}), Scalar::from_f64(-2.0), Scalar::from_f64(1.5)},
      {"infinities", prim<f16>({f16::from_bits(0x7c00), f16::from_bits(0xfc00)}), Scalar::from_f16(f16::from_bits(0xfc00)),
       Scalar::from_f16(f16::from_bits(0x7c00))},
      {"one among NaN", prim<float>({NAN, 4.0f, NAN}), Scalar::from_f32(4.0f), Scalar::from_f32(4.0f)},
      {"NaN of both signs across runs",
       nprim<double>({std::bit_cast<double>(uint64_t{0xfff8000000000000}), std::nullopt, 0.0, -3.0, std::nullopt, NAN,
                      7.25}),
       Scalar::from_f64(-3.0), Scalar::from_f64(7.25)},
      {"half NaN skipped", prim<f16>({f16::from_bits(0x7e00), f16::from_bits(0x3c00), f16::from_bits(0xbc00)}),
       Scalar::from_f16(f16::from_bits(0xbc00)), Scalar::from_f16(f16::from_bits(0x3c00))},
  };
  for (const Case& c : cases) {
    const auto [min, max] = extremes(c.input);
    EXPECT_EQ(min, c.min) << c.name;
    EXPECT_EQ(max, c.max) << c.name;
    // Checked apart from the values: the result type is non-nullable even for the inputs with null
    // rows.
    EXPECT_FALSE(min.dtype().is_nullable()) << c.name;
  }
}

TEST(MinMaxPrimitive, FloatRunsWithoutFiltering) {
  // Pairs straddle the null rows; odd values are left at both ends of runs.
  const auto [min, max] = extremes(nprim<double>({5.0, std::nullopt, -1.0, 2.0, 0.5, std::nullopt, 9.0}), false);
  EXPECT_EQ(min, Scalar::from_f64(-1.0));
  EXPECT_EQ(max, Scalar::from_f64(9.0));
  // The NaN opens the second run and 3.0 follows it; the later number must not take its place.
  const auto [nan_min, nan_max] = extremes(nprim<double>({1.0, std::nullopt, NAN, 3.0}), false);
  EXPECT_TRUE(std::isnan(*nan_max.as_primitive().typed_value<double>()));
  // A NaN with the sign bit set sorts below negative infinity.
  const double negative_nan = std::bit_cast<double>(uint64_t{0xfff8000000000000});
  MinMaxState state{std::nullopt, std::nullopt, DType::primitive(PType::F64, Nullability::NonNullable), false};
  // Calls the kernel directly to inspect the state. The negative NaN lands at the minimum's end,
  // while the maximum is negative infinity, so testing the maximum alone for NaN would miss it.
  ASSERT_TRUE(min_max_primitive(state, *PrimitiveArray::from_array(prim<double>({-INFINITY, negative_nan})), ctx()).ok());
  EXPECT_TRUE(state.is_nan());
}

TEST(MinMaxPrimitive, NaNKeptBecomesBothExtremes) {
  // The NaN is neither the first nor the last row, and it replaces the minimum as well as the
  // maximum, not just the end where it would sort.
  const auto [min, max] = extremes(prim<float>({1.0f, NAN, -2.0f}), false);
  EXPECT_TRUE(std::isnan(*min.as_primitive().typed_value<float>()));
  EXPECT_TRUE(std::isnan(*max.as_primitive().typed_value<float>()));
}

TEST(MinMax, NothingToOrder) {
  EXPECT_EQ(*min_max(prim<int32_t>({}), ctx()), std::nullopt);
  // All rows are null, so there is no pair to return, but the null count found on the way is kept
  // as a statistic.
  ArrayRef nulls = nprim<int32_t>({std::nullopt, std::nullopt});
  EXPECT_EQ(*min_max(nulls, ctx()), std::nullopt);
  EXPECT_EQ(nulls.statistics().get(Stat::NullCount)->value, Scalar::from_u64(2));
  // With NaNs skipped nothing is left to order. The result is empty, and no minimum is stored that
  // a later call could mistake for a real one.
  ArrayRef nans = prim<double>({NAN, NAN});
  EXPECT_EQ(*min_max(nans, ctx()), std::nullopt);
  EXPECT_FALSE(nans.statistics().get(Stat::Min).has_value());
}

TEST(MinMax, StatisticsAnswerAndAreStored) {
  // One array serves the whole sequence, because each step depends on which statistics the call
  // before it did or did not leave behind.
  ArrayRef values = prim<float>({1.0f, NAN, -2.0f});
  // NaN-aware answers are never cached.
  EXPECT_TRUE(extremes(values, false).first.is_null() == false);
  EXPECT_FALSE(values.statistics().get(Stat::Min).has_value());
  const auto [min, max] = extremes(values, true);
  EXPECT_EQ(min, Scalar::from_f32(-2.0f));
  // The stored -2.0 and 1.0 are extremes with the NaN left out. A later call that keeps NaNs
  // cannot use them alone, as they do not reveal that a NaN was skipped.
  EXPECT_EQ(values.statistics().get(Stat::Min)->value, Scalar::from_f32(-2.0f));
  EXPECT_EQ(values.statistics().get(Stat::Max)->value, Scalar::from_f32(1.0f));
  // Without a NaN count, keeping NaN still computes.
  EXPECT_TRUE(std::isnan(*extremes(values, false).first.as_primitive().typed_value<float>()));

  ArrayRef cached = prim<int32_t>({4, 5});
  // The planted bounds 1 and 9 are not among the rows 4 and 5, so getting them back shows that the
  // statistics answered. The maximum is planted as nullable to check that the result is brought to
  // the non-nullable type.
  cached.statistics().set(Stat::Min, StatValue{Scalar::from_i32(1), Precision::Exact});
  cached.statistics().set(Stat::Max, StatValue{Scalar::primitive(int32_t{9}, Nullability::Nullable), Precision::Exact});
  const auto [lo, hi] = extremes(cached);
  EXPECT_EQ(lo, Scalar::from_i32(1));
  EXPECT_EQ(hi.dtype(), kI32);

  ArrayRef inexact = prim<int32_t>({4, 5});
  // The inexact 100 is only an upper limit and not the maximum. The rows are read, and the 5 found
  // there replaces it as an exact statistic.
  inexact.statistics().set(Stat::Max, StatValue{Scalar::from_i32(100), Precision::Inexact});
  EXPECT_EQ(extremes(inexact).second, Scalar::from_i32(5));
  EXPECT_TRUE(inexact.statistics().get(Stat::Max)->is_exact());

  ArrayRef nan_counted = prim<double>({1.0, 2.0});
  // The count contradicts the rows, which hold no NaN. When NaNs are kept, an exact count above
  // zero is enough to answer NaN; when they are skipped, the count does not matter and the maximum
  // is 2.0.
  nan_counted.statistics().set(Stat::NaNCount, StatValue{Scalar::from_u64(3), Precision::Exact});
  EXPECT_TRUE(std::isnan(*extremes(nan_counted, false).first.as_primitive().typed_value<double>()));
  EXPECT_EQ(extremes(nan_counted, true).second, Scalar::from_f64(2.0));
}

TEST(MinMax, OtherForms) {
  // The null row must not count as false: among the valid rows both extremes are true.
  EXPECT_EQ(extremes(test::nbools({true, std::nullopt, true})).first, Scalar::from_bool(true));
  EXPECT_EQ(extremes(test::bools({true, false})).first, Scalar::from_bool(false));
  // "a much longer value" comes before "apple" because its second byte is a space, which is less
  // than "p". The null row takes no part.
  const auto [a, b] = extremes(test::strs({"banana", std::nullopt, "apple", "a much longer value"}, true));
  EXPECT_EQ(a, Scalar::from_str("a much longer value"));
  EXPECT_EQ(b, Scalar::from_str("banana"));
  const auto [lo, hi] = extremes(ConstantArray::make(Scalar::from_i32(3), 10));
  EXPECT_EQ(lo, hi);
  // A constant null has rows but no value, so the result is empty just as for a column whose rows
  // are all null.
  EXPECT_EQ(*min_max(ConstantArray::make(Scalar::null(kI32.as_nullable()), 10), ctx()), std::nullopt);
  // The storage is ordered, -1 below 8, and the results are then given back in the extension type.
  const auto [e_lo, e_hi] = extremes(test::ext_array(prim<int32_t>({8, -1})));
  EXPECT_EQ(e_lo.dtype(), test::ext_of(kI32));
  EXPECT_EQ(e_hi.as_extension().to_storage_scalar(), Scalar::from_i32(8));
  // An empty span is an empty string and not a null, and the scalar is non-nullable although a
  // nullable type was passed.
  EXPECT_EQ(scalar_from_bytes(DType::utf8(Nullability::Nullable), std::span<const uint8_t>()).dtype(),
            DType::utf8(Nullability::NonNullable));
}

// Lists have a result type, but accumulating one fails whether it has rows
// or not; an empty bool column leaves nothing to order.
TEST(MinMax, ListsFailEvenWhenEmpty) {
  // Creating the accumulator is expected to succeed for lists as well, so the error under test
  // must come from accumulate. TN_TRY returns that error early; otherwise finish gives the result.
  const auto accumulate = [](const ArrayRef& array) -> TarnelResult<Scalar> {
    auto accumulator = try_new_accumulator<MinMaxAggregate>(NumericalAggregateOpts{true}, array.dtype());
    EXPECT_TRUE(accumulator.ok()) << array.dtype().to_string();
    if (!accumulator.ok()) return TarnelResult<Scalar>(std::move(accumulator).take_error());
    TN_TRY((*accumulator)->accumulate(array, ctx()));
    return (*accumulator)->finish();
  };
  const ArrayRef none = prim<int32_t>({});
  const ArrayRef four = prim<int32_t>({1, 2, 3, 4});
  // The offsets have one entry more than there are rows: {0, 2, 4} makes two lists of two
  // elements, and {0} makes no list at all.
  const auto list_of = [](const ArrayRef& elements, std::vector<uint32_t> offsets) {
    return ListArray::try_new(elements, prim<uint32_t>(std::move(offsets)), Validity::non_nullable(), ctx())
        .value()
        .into_array();
  };
  const ArrayRef lists[] = {
      list_of(four, {0, 2, 4}),
      list_of(none, {0}),
      FixedSizeListArray::new_(four, 2, Validity::non_nullable(), 2),
      FixedSizeListArray::new_(none, 2, Validity::non_nullable(), 0),
  };
  for (const ArrayRef& list : lists) {
    // The error must be the same for the inputs without rows, so a shortcut for empty arrays must
    // not come before the check of the type.
    const TarnelResult<Scalar> r = accumulate(list);
    ASSERT_FALSE(r.ok()) << list.len() << " rows of " << list.dtype().to_string();
    EXPECT_EQ(r.error().to_string(),
              fmt::format("Other error: Unsupported canonical type for min_max: {}", list.dtype()));
  }
  // The counterpart to the empty lists: bools can be ordered, so having no rows gives a null
  // result and not an error.
  const TarnelResult<Scalar> no_bools = accumulate(test::bools({}));
  ASSERT_TRUE(no_bools.ok()) << no_bools.error().to_string();
  EXPECT_TRUE(no_bools->is_null());
}

// An extension over floats orders its storage with NaNs left out, also when
// the caller keeps NaNs: a NaN in the extension type would not order.
TEST(MinMax, ExtensionStorageSkipsNaNs) {
  for (const bool skip : {false, true}) {
    // Both settings must give 1.0 and 3.0. For a bare float column the setting false would make
    // both extremes NaN.
    const auto [lo, hi] = extremes(test::ext_array(prim<double>({3.0, NAN, 1.0})), skip);
    EXPECT_EQ(lo.dtype(), test::ext_of(kF64)) << skip;
    EXPECT_EQ(lo.as_extension().to_storage_scalar(), Scalar::from_f64(1.0)) << skip;
    EXPECT_EQ(hi.as_extension().to_storage_scalar(), Scalar::from_f64(3.0)) << skip;
  }
}

TEST(MinMax, ByteStringsOrderByTheirBytesWhateverTheViewsHoldPastThem) {
  using namespace std::string_literals;
  const DType binary = DType::binary(Nullability::NonNullable);
  struct Case {
    const char* name;
    std::vector<std::string> rows;
    std::string min, max;
  };
  // The s suffix keeps zero bytes: "a\0"s has two bytes, where a plain C string would end after
  // the first. The first cases need the length to break ties, since "a" followed by zero padding
  // looks like "a\0". The later ones sit around the twelve inline bytes: "abcdefghijkl" is inline
  // and a prefix of both longer values, so it is the least, while the single byte "b" is the
  // greatest.
  const std::vector<Case> cases = {
      {"a prefix first, a zero byte after it counts", {"a\0"s, "a"s, "a\0\0"s}, "a"s, "a\0\0"s},
      {"the empty value is the least", {"\0"s, ""s, "\x01"s}, ""s, "\x01"s},
      {"bytes compare unsigned", {"\x7f"s, "\x80"s, "\xff\xff"s, "\x01"s}, "\x01"s, "\xff\xff"s},
      {"a difference in the last inlined byte", {"abcdefghijkl"s, "abcdefghijkm"s, "abcdefghijkk"s}, "abcdefghijkk"s,
       "abcdefghijkm"s},
      {"a difference in the fifth byte", {"abcdz"s, "abcda"s, "abcd"s}, "abcd"s, "abcdz"s},
      {"long values against short ones", {"abcdefghijklmn"s, "abcdefghijkl"s, "b"s, "abcdefghijklm"s}, "abcdefghijkl"s,
       "b"s},
      {"a long value is the least", {"b"s, "abcdefghijklmnop"s, "c"s}, "abcdefghijklmnop"s, "c"s},
  };
  // Passes the length along with the pointer, so expected values with zero bytes in them are not
  // cut short.
  auto bytes_scalar = [&](const std::string& s) {
    return scalar_from_bytes(binary, {reinterpret_cast<const uint8_t*>(s.data()), s.size()});
  };
  for (const Case& c : cases) {
    // The fill is what the views hold behind a short value. If those bytes were compared, "a"
    // padded with 0xff would sort after "a\0", and padded with "a" it would look like a longer
    // word; the result must be the same for each fill.
    for (const uint8_t fill : {uint8_t{0}, uint8_t{0xff}, uint8_t{'a'}}) {
      SCOPED_TRACE(std::string(c.name) + ", fill " + std::to_string(fill));
      const auto [lo, hi] = extremes(test::views_with_padding(c.rows, fill, binary));
      EXPECT_EQ(lo, bytes_scalar(c.min));
      EXPECT_EQ(hi, bytes_scalar(c.max));
    }
  }
}

TEST(MinMax, DecimalsCompareAsSignedIntegersOfTheirWidth) {
  const DecimalDType d52(5, 2);
  // With a scale of 2 the stored 125 means 1.25. The rows share one scale, so comparing the stored
  // integers gives the order of the decimals: -300 is the least and 750 the greatest.
  ArrayRef values = DecimalArray::new_i32(Buffer<int32_t>::copy_from({125, -300, 750}), d52, Validity::non_nullable());
  const auto [min, max] = extremes(values);
  EXPECT_EQ(min, Scalar::decimal(DecimalValue(int32_t{-300}), d52, Nullability::NonNullable));
  EXPECT_EQ(max, Scalar::decimal(DecimalValue(int32_t{750}), d52, Nullability::NonNullable));
  // Builds 10^40, which is beyond the range of a signed 128-bit integer (about 1.7 * 10^38), so
  // the comparison needs the full width and the sign.
  i256 big = 1;
  for (int i = 0; i < 40; ++i) big *= 10;
  const DecimalDType d50(50, 0);
  ArrayRef wide = DecimalArray::new_i256(Buffer<i256>::copy_from({-big, big, i256(0)}), d50, Validity::non_nullable());
  EXPECT_EQ(extremes(wide).first, Scalar::decimal(DecimalValue(-big), d50, Nullability::NonNullable));
  // Only the middle row is valid. The 1 and the 3 are still in the buffer, and reading either
  // would make the two extremes differ.
  ArrayRef middle = DecimalArray::new_i8(Buffer<int8_t>::copy_from({1, 42, 3}), DecimalDType(2, 0),
                                         test::validity_of({false, true, false}));
  EXPECT_EQ(extremes(middle).first, extremes(middle).second);
}

TEST(DictMinMaxKernel, OnlyTheValuesTheCodesUse) {
  // The dictionary's kernel is registered for the aggregate that finds both extremes; the lookup
  // for the minimum alone, at the end, finds none.
  EXPECT_NE(AggregateFnSession().find_kernel(Dict::id(), MinMaxAggregate::id()), nullptr);
  const ArrayRef values = prim<int32_t>({-100, 5, 7, 100});
  // The codes select 5, 7 and 5. The values -100 and 100 are not named by any code, so taking the
  // extremes of the values array as it stands would return them by mistake.
  const ArrayRef dict = *DictArray::try_new(prim<uint8_t>({1, 2, 1}), values);
  const auto [min, max] = extremes(dict);
  EXPECT_EQ(min, Scalar::from_i32(5));
  EXPECT_EQ(max, Scalar::from_i32(7));
  // Both codes are null, so no row has a value, whatever the values array contains.
  const ArrayRef null_codes = *DictArray::try_new(nprim<uint8_t>({std::nullopt, std::nullopt}), values);
  EXPECT_EQ(*min_max(null_codes, ctx()), std::nullopt);
  // Other aggregates over a dictionary do not use it.
  EXPECT_EQ(AggregateFnSession().find_kernel(Dict::id(), MinAggregate::id()), nullptr);
}

// A file's codes may name no value (past the values, or negative): decoding
// fails, so the dictionary's kernels leave such arrays to the general road,
// which fails alike, even where a claim (every value referenced) skips the
// walk that would notice.
TEST(DictAggregateKernels, CodesThatNameNoValueAreNotAnswered) {
  // The values are sorted and distinct, so a kernel that trusted them could give a plausible
  // answer, such as 5 and 7, instead of an error.
  const ArrayRef sorted_values = prim<int32_t>({5, 7});
  // There are two values, so only the codes 0 and 1 name one. The claim that each value is
  // referenced invites a kernel to skip reading the codes, while constant codes invite an answer
  // from the one code alone; 9 and the negative codes must be noticed on both paths.
  const struct {
    const char* name;
    ArrayRef codes;
    bool all_referenced;
  } cases[] = {
      {"a code past the values, every value claimed", prim<uint8_t>({0, 1, 9}), true},
      {"a negative code, every value claimed", prim<int8_t>({-1, 0, 1}), true},
      {"constant codes past the values", ConstantArray::make(Scalar::from_u8(9), 3), false},
      {"constant negative codes", ConstantArray::make(Scalar::primitive<int8_t>(-3, Nullability::NonNullable), 3), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The array is built with new_unchecked so that the bad codes get past construction and reach
    // the kernels, and the claim is then set on top.
    const ArrayRef dict =
        DictArray::new_with_all_values_referenced(DictArray::new_unchecked(c.codes, sorted_values), c.all_referenced);
    // All three aggregates must report an error. An empty result or a plain false would hide that
    // the rows cannot be decoded.
    EXPECT_FALSE(min_max(dict, ctx()).ok());
    EXPECT_FALSE(is_constant(dict, ctx()).ok());
    EXPECT_FALSE(compute_is_sorted(dict, false, ctx()).ok());
  }
}

}  // namespace
}  // namespace tarnel
