// The decimal encoding's between kernel, reached through the kernels
// registered for ("tarnel.between", "tarnel.decimal"), against a row-by-row
// comparison of the unscaled numbers.
#include <gtest/gtest.h>

#include "../../scalar_fn/fns/binary/binary_test_util.hpp"
#include "../bool/zip_fill_null_between_oracles.hpp"
#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/decimal/decimal.hpp"
#include "tarnel/array/arrays/decimal/decimal_between.hpp"

namespace tarnel {
namespace {

// Builds decimal columns, runs the between function over them and compares the answer with an
// oracle that reads one scalar at a time. The fixture tests wrap the column and its two bounds in
// a parent array and run the kernels on it directly. The last test starts from a lazy between
// array and lets the executor find the kernel. Constant bounds are answered, null ones with null
// rows, while bounds that are columns make the kernel decline.
constexpr Strictness kStrict = Strictness::Strict;
constexpr Strictness kInclusive = Strictness::NonStrict;

template <DecimalNative T>
ArrayRef decimal_column(std::vector<T> values, std::optional<test::Bools> valid, DecimalDType dd) {
  // Without a list the column is non-nullable. With one it is nullable and backed by a validity
  // array, even if every entry is true.
  Validity validity = valid ? Validity::from_array(test::bool_column(*valid)) : Validity::non_nullable();
  return DecimalArray::make<T>(Buffer<T>::copy_from(std::span<const T>(values)), dd, validity);
}

// Null where the value is null, else whether lower <(=) value <(=) upper.
test::Rows between_rows(const ArrayRef& array, const DecimalValue& lower, const DecimalValue& upper,
                        BetweenOptions o, Nullability n, ExecutionCtx& ctx) {
  test::Rows out;
  for (uint64_t i = 0; i < array.len(); ++i) {
    const Scalar s = array.scalar_at(i, ctx).value();
    if (s.is_null()) {
      out.push_back("null");
      continue;
    }
    // The rows and the bounds may have different widths, such as an int8_t column against
    // int16_t{200}, so the oracle compares DecimalValues and never narrows a bound to the column's
    // storage.
    const DecimalValue v = *s.as_decimal().value();
    const bool above = o.lower_strict == kStrict ? lower < v : lower <= v;
    const bool below = o.upper_strict == kStrict ? v < upper : v <= upper;
    // The nullability is passed in because it belongs to the result as a whole: nullable bounds
    // make the result nullable even over a column that is not.
    out.push_back(test::row_text(Scalar::boolean(above && below, n)));
  }
  return out;
}

class DecimalBetween : public ::testing::Test {
 protected:
  ExecutionCtx ctx{array_library_session()};
};

TEST_F(DecimalBetween, MatchesARowByRowComparison) {
  const DecimalDType d5(5, 0);
  const DecimalDType d76(76, 0);
  const test::Bools valid{true, true, true, false, true, true};
  // Holds both ends of the int8_t range. The null row stores 7, which lies inside several of the
  // tested ranges and must still come out null. Precision 5 allows bounds that int8_t cannot hold.
  const ArrayRef small = decimal_column<int8_t>({-100, 5, 10, 7, 127, -128}, valid, d5);
  // 100 rows from -50 to 49, more than one 64-bit word of result bits. The range -10 to 9 selects
  // rows 40 to 59 in the first word, and 41 to 49 selects rows 91 to 99 in the second.
  std::vector<int32_t> hundred;
  for (int32_t i = 0; i < 100; ++i) hundred.push_back(i - 50);
  // The low 128 bits of -2^250 are all zero, so a comparison that looked at them alone would take
  // this number for 0 and place it between -1 and 0.
  const i256 huge_negative = i256(0) - (i256(1) << 250);  // beyond 128 bits, within 76 digits
  const ArrayRef wide = decimal_column<i256>({huge_negative, i256(-2), i256(-1), i256(0)}, std::nullopt, d76);
  struct Case {
    const char* name;
    ArrayRef array;
    DecimalValue lower, upper;
    BetweenOptions options;
    // Applies to both bounds. It affects the dtype of the parent and so that of the expected rows.
    Nullability bounds = Nullability::NonNullable;
  };
  // Bounds outside the storage range must not be narrowed: 200 and 300 cut to int8_t become -56
  // and 44, which would wrongly accept 5 and 10. The first two cases differ only at the row
  // holding 5, accepted by the inclusive bound and rejected by the strict one.
  const Case cases[] = {
      {"inclusive lower, strict upper", small, int8_t{5}, int8_t{10}, {kInclusive, kStrict}},
      {"both strict", small, int8_t{5}, int8_t{10}, {kStrict, kStrict}},
      {"lower above the storage range: all false, nulls stay null", small, int16_t{200}, int16_t{300},
       {kInclusive, kInclusive}},
      {"upper below the storage range", small, int16_t{-300}, int16_t{-200}, {kInclusive, kInclusive}},
      {"bounds around the whole storage range", small, int16_t{-200}, int16_t{1000}, {kStrict, kStrict}},
      {"lower above upper", small, int8_t{10}, int8_t{5}, {kInclusive, kInclusive}},
      {"nullable bounds over a nullable array", small, int8_t{-128}, int8_t{7}, {kInclusive, kInclusive},
       Nullability::Nullable},
      {"two words of rows", decimal_column<int32_t>(hundred, std::nullopt, d5), int32_t{-10}, int64_t{10},
       {kInclusive, kStrict}},
      {"nullable bounds over a non-nullable array", decimal_column<int32_t>(hundred, std::nullopt, d5),
       int32_t{40}, int32_t{99}, {kStrict, kInclusive}, Nullability::Nullable},
      {"256-bit order", wide, i256(-1), i256(0), {kInclusive, kInclusive}},
      {"256-bit order, strict", wide, huge_negative, i256(-1), {kStrict, kInclusive}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DecimalDType dd = c.array.dtype().as_decimal();
    // The children are the column, the lower and the upper bound, in that order. Both constants
    // are as long as the column and share its precision and scale, so unscaled numbers can be
    // compared directly.
    const ArrayRef parent = test::parent_of(
        make_scalar_fn<BetweenFn>(c.options),
        {c.array, ConstantArray::make(Scalar::decimal(c.lower, dd, c.bounds), c.array.len()),
         ConstantArray::make(Scalar::decimal(c.upper, dd, c.bounds), c.array.len())});
    test::expect_rows(test::run_kernels(parent, ctx), parent,
                      between_rows(c.array, c.lower, c.upper, c.options, parent.dtype().nullability(), ctx), ctx);
  }
}

// A null on either side makes every row null, even though the column has no nulls and the other
// bound is a number.
TEST_F(DecimalBetween, NullBoundsGiveNullAndColumnBoundsDecline) {
  const DecimalDType dd(5, 0);
  const ArrayRef array = decimal_column<int16_t>({1, 2, 3}, std::nullopt, dd);
  const ArrayRef bound = ConstantArray::make(Scalar::decimal(DecimalValue(int16_t{2}), dd, Nullability::NonNullable), 3);
  const ArrayRef null_bound = ConstantArray::make(Scalar::null(DType::decimal(dd, Nullability::Nullable)), 3);
  const BetweenOptions options{kInclusive, kInclusive};
  const ArrayRef null_lower = test::parent_of(make_scalar_fn<BetweenFn>(options), {array, null_bound, bound});
  test::expect_rows(test::run_kernels(null_lower, ctx), null_lower, {"null", "null", "null"}, ctx);
  const ArrayRef null_upper = test::parent_of(make_scalar_fn<BetweenFn>(options), {array, bound, null_bound});
  test::expect_rows(test::run_kernels(null_upper, ctx), null_upper, {"null", "null", "null"}, ctx);
  // Bounds that are columns are left to the function's comparisons.
  EXPECT_FALSE(decimal_between(array, array, bound, options)->has_value());
  // The direct call above has a column as the lower bound only. Here both bounds are columns and
  // the call goes through the registered kernels, which must decline as well.
  const ArrayRef columns = test::parent_of(make_scalar_fn<BetweenFn>(options), {array, array, array});
  EXPECT_FALSE(test::run_kernels(columns, ctx)->has_value());
}

}  // namespace
}  // namespace tarnel

namespace tarnel {
namespace {

TEST(DecimalBetweenExecution, TheExecutorReachesTheKernel) {
  ExecutionCtx ctx{array_library_session()};
  const DecimalDType dd(6, 2);
  // Against 50 and 200, row 0 (100) is true, row 1 is null and row 2 (300) is false, so the three
  // possible results all appear.
  const ArrayRef input = decimal_column<int32_t>({100, 0, 300}, test::Bools{true, false, true}, dd);
  const DecimalValue lo(int32_t{50}), hi(int32_t{200});
  const BetweenOptions options{kInclusive, kInclusive};
  const ArrayRef lazy =
      between_array(input, ConstantArray::make(Scalar::decimal(lo, dd, Nullability::NonNullable), 3),
                    ConstantArray::make(Scalar::decimal(hi, dd, Nullability::NonNullable), 3), options)
          .value();
  const ArrayRef result = execute_until_canonical(lazy, ctx).value();
  // The bounds are non-nullable, but the input has a validity array, so the expected rows are
  // built as nullable.
  EXPECT_EQ(test::rows_of(result, ctx), between_rows(input, lo, hi, options, Nullability::Nullable, ctx));
}

}  // namespace
}  // namespace tarnel
