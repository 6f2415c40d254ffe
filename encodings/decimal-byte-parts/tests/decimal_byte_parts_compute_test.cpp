// Decoding (with the precision check), single values, encoding, comparison
// with constants inside and outside the part's range, the parent rules, take
// and constancy; answers are checked against the rows of the plain values.
#include <functional>

#include <gtest/gtest.h>

#include <tarnel/array/aggregate_fn/fns/is_constant.hpp>
#include <tarnel/array/arrays/constant/constant.hpp>
#include <tarnel/array/arrays/dict/dict.hpp>
#include <tarnel/array/scalar_fn/fns/binary/binary.hpp>
#include <tarnel/array/scalar_fn/fns/mask/mask.hpp>
#include <tarnel/mask/mask.hpp>

#include "decimal_byte_parts_test_env.hpp"

namespace tarnel::decimal_byte_parts {
namespace {

using namespace testing;

// Columns are built from small integer parts, and results are read back as optional integers:
// decimals by their unscaled value, booleans as 0 or 1, nulls as empty. One kind of expected list
// therefore serves all the operations. Encoding and comparison call the family's own functions
// directly, and comparison is repeated through the general binary array. The parent rules are
// reached by optimizing a lazy parent, and the take by reading a dictionary array.
constexpr Nullability kNN = Nullability::NonNullable;
constexpr Nullability kN = Nullability::Nullable;

TEST(DecimalBytePartsDecode, KeepsThePartsWidthAndNulls) {
  ExecutionCtx ctx(session());
  const ArrayRef array = byte_parts(part<int16_t>({-1, 300, std::nullopt}), 18, 2);
  const ArrayRef decoded = tarnel_expect(Canonical::execute(array, ctx), "decodes").into_array();
  // Precision 18 does not widen the storage: the decoded column stays at the i16 of its part.
  EXPECT_EQ(decoded.data<Decimal>().values_type, DecimalType::I16);
  EXPECT_EQ(decoded.dtype(), array.dtype());
  EXPECT_EQ(rows_of(array), (Values{-1, 300, std::nullopt}));
  const Scalar first = *array.scalar_at(0, ctx);
  // The row holds a value, yet its scalar is nullable, because the type is the column's and row 2
  // is null.
  EXPECT_EQ(first.dtype(), DType::decimal(DecimalDType(18, 2), kN));
  // A single value comes out as i64 here, unlike the decoded column, which keeps i16.
  EXPECT_EQ(first.as_decimal().value()->decimal_type(), DecimalType::I64);
  EXPECT_TRUE(array.scalar_at(2, ctx)->is_null());
}

// A part may hold more digits than the type allows (a damaged or hostile
// file): decoding refuses it, unless the row is null.
TEST(DecimalBytePartsDecode, ValuesAreCheckedAgainstThePrecision) {
  ExecutionCtx ctx(session());
  // The bound applies to unscaled values, whatever the scale. Precision 3 ends at 999, so 999 and
  // -999 pass and 1000 fails; precision 2 ends at 99, so -100 fails although it fits i8. Precision
  // 19 reaches 9,999,999,999,999,999,999, beyond both ends of i64, so INT64_MAX and INT64_MIN
  // pass.
  const struct {
    const char* name;
    ArrayRef array;
    bool ok;
  } cases[] = {
      {"at the bound", byte_parts(part<int64_t>({999, -999}), 3, 1), true},
      {"above", byte_parts(part<int64_t>({999, 1000}), 3, 1), false},
      {"below", byte_parts(part<int8_t>({-100}), 2, 0), false},
      {"hidden by a null", byte_parts(part<int64_t>({std::optional<int64_t>(), 5}), 3, 1), true},
      {"wide precision", byte_parts(part<int64_t>({INT64_MAX, INT64_MIN}), 19, 0), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Canonical::execute(c.array, ctx).ok(), c.ok);
  }
}

TEST(DecimalBytePartsEncode, PicksTheNarrowestSignedPart) {
  ExecutionCtx ctx(session());
  // The largest magnitude decides the width: 127 still fits i8, 200 needs i16, 40,000 exceeds the
  // 32,767 of i16 and needs i32, and 99,999,999,999 needs i64. The input is stored as i64 each
  // time, so the narrowing is the encoder's work, and a null among the values must not disturb it.
  const struct {
    Values values;
    PType ptype;
  } cases[] = {
      {{1, -2, 127}, PType::I8},
      {{1, 200}, PType::I16},
      {{99'999'999'999, -1}, PType::I64},
      {{std::nullopt, 40'000}, PType::I32},
  };
  for (const auto& c : cases) {
    const ArrayRef encoded = *decimal_byte_parts_encode(decimals(c.values, 12, 2), ctx);
    EXPECT_EQ(DecimalBytePartsArray::from_array(encoded)->msp().dtype().as_ptype(), c.ptype);
    // Narrowing touches only the part; precision, scale and nullability of the column stay.
    EXPECT_EQ(encoded.dtype(), decimals(c.values, 12, 2).dtype());
    EXPECT_EQ(rows_of(encoded), c.values);
  }
}

// The reference answer, worked out on plain integers: the order of a and b is reduced to -1, 0 or
// 1 and handed to compare_holds. For 5 and 300 it is -1, so Lt, Lte and NotEq hold.
bool holds(CompareOperator op, int64_t a, int64_t b) { return compare_holds(op, a < b ? -1 : (a > b ? 1 : 0)); }

TEST(DecimalBytePartsCompare, ConstantsInsideAndOutsideThePartsRange) {
  ExecutionCtx ctx(session());
  const Values plain = {-128, -1, 0, 5, 127};
  const Values with_null = {-3, std::nullopt, 100};
  // The part is i8, so 300, -200 and 2^40 lie outside its range, while 127 and -128 sit exactly on
  // its edges. The 5 is stored as i256 to show that the constant's value counts and not its
  // storage width.
  const struct {
    DecimalValue value;
    int64_t as_int;
  } constants[] = {{DecimalValue(int16_t{300}), 300},   {DecimalValue(int16_t{-200}), -200},
                   {DecimalValue(int8_t{127}), 127},    {DecimalValue(int8_t{-128}), -128},
                   {DecimalValue(i256(int64_t{5})), 5}, {DecimalValue(int64_t{1} << 40), int64_t{1} << 40}};
  const CompareOperator ops[] = {CompareOperator::Eq, CompareOperator::NotEq, CompareOperator::Gt,
                                 CompareOperator::Gte, CompareOperator::Lt,   CompareOperator::Lte};
  for (const Values* values : {&plain, &with_null}) {
    // The rows are narrowed from int64_t to int8_t; all of them lie within -128 to 127, so the
    // cast loses nothing. The null in the second list makes that part nullable.
    const ArrayRef array = byte_parts(part<int8_t>(std::vector<std::optional<int8_t>>(
                                          [&] {
                                            std::vector<std::optional<int8_t>> v;
                                            for (const auto& x : *values) {
                                              v.push_back(x ? std::optional<int8_t>(static_cast<int8_t>(*x)) : std::nullopt);
                                            }
                                            return v;
                                          }())),
                                      18, 0);
    for (const auto& c : constants) {
      // The constant holds a value in both rounds; only its declared nullability differs, which
      // must show in the result type and not in the rows.
      for (const Nullability n : {kNN, kN}) {
        const ArrayRef other = ConstantArray::make(decimal_scalar(c.value, 18, 0, n), array.len());
        for (const CompareOperator op : ops) {
          SCOPED_TRACE(::testing::Message() << c.as_int << " op " << static_cast<int>(op));
          Values expected;
          for (const auto& v : *values) {
            // A null row compares to null, whatever the operator.
            expected.push_back(v ? std::optional<int64_t>(holds(op, *v, c.as_int) ? 1 : 0) : std::nullopt);
          }
          // The direct call shows whether the kernel answers by itself, which the general path
          // below would hide. Against 300 each i8 value gives the same answer, so a column without
          // nulls needs no look at its rows; with nulls, one answer for all rows would be wrong
          // for the null ones.
          const TarnelResult<std::optional<ArrayRef>> direct = decimal_byte_parts_compare(array, other, op, ctx);
          ASSERT_TRUE(direct.ok()) << direct.error().to_string();
          if (*direct) {
            EXPECT_EQ(rows_of(**direct), expected);
            EXPECT_EQ((*direct)->dtype().is_nullable(), array.dtype().is_nullable() || n == kN);
          }
          // An out-of-range constant over a column with nulls is left to the decode.
          const bool out_of_range = c.as_int > 127 || c.as_int < -128;
          EXPECT_EQ(direct->has_value(), !(out_of_range && values == &with_null));
          EXPECT_EQ(rows_of(*binary_array(array, other, to_operator(op))), expected);
          // Swapping the operands needs the mirrored operator for the same answer: x < 5 is 5 > x.
          EXPECT_EQ(rows_of(*binary_array(other, array, to_operator(mirror(op)))), expected);
        }
      }
    }
  }
}

TEST(DecimalBytePartsRules, ParentsMoveOntoThePart) {
  const ArrayRef array = byte_parts(part<int32_t>({10, std::nullopt, 30, 40}), 9, 1);
  const struct {
    const char* name;
    // Each parent is built inside the loop, so a failure is reported under the name of its case.
    std::function<TarnelResult<ArrayRef>()> parent;
    Values expected;
  } cases[] = {
      {"filter", [&] { return array.filter(Mask::from_indices(4, {0, 3})); }, {10, 40}},
      {"slice", [&] { return array.slice(1, 3); }, {std::nullopt, 30}},
      {"mask", [&] { return mask_array(array, bools({true, true, false, true})); }, {10, std::nullopt, std::nullopt, 40}},
      {"nullability cast", [&] {
         // This case brings its own part without nulls, since the shared array is nullable already
         // and the cast would change nothing.
         return byte_parts(part<int32_t>({1, 2}), 9, 1).cast(DType::decimal(DecimalDType(9, 1), kN));
       },
       {1, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TarnelResult<ArrayRef> parent = c.parent();
    ASSERT_TRUE(parent.ok()) << parent.error().to_string();
    const ArrayRef optimized = *parent->optimized();
    // The rows would be right without any rewrite too; only the encoding of the outermost array
    // shows that the parent moved onto the part.
    EXPECT_TRUE(optimized.is<DecimalByteParts>());
    EXPECT_EQ(rows_of(optimized), c.expected);
  }
  // A cast to another precision is left to the cast function.
  const ArrayRef recast = *array.cast(DType::decimal(DecimalDType(12, 1), kN));
  EXPECT_FALSE(recast.optimized()->is<DecimalByteParts>());
}

TEST(DecimalBytePartsTake, TakesThePart) {
  const ArrayRef array = byte_parts(part<int16_t>({7, 8, 9}), 4, 2);
  // Codes pick rows by position: {2, 0} over {7, 8, 9} gives 9, then 7.
  const ArrayRef taken = *DictArray::try_new(part<uint32_t>({2, 0}), array);
  EXPECT_EQ(rows_of(taken), (Values{9, 7}));
  // The values hold no null, so the null row and the nullable type both come from the codes.
  const ArrayRef with_null_codes = *DictArray::try_new(part<uint32_t>({std::nullopt, 1}), array);
  EXPECT_EQ(rows_of(with_null_codes), (Values{std::nullopt, 8}));
  EXPECT_TRUE(with_null_codes.dtype().is_nullable());
}

TEST(DecimalBytePartsAggregate, ConstantWhenThePartIs) {
  ExecutionCtx ctx(session());
  EXPECT_TRUE(*is_constant(byte_parts(part<int16_t>({7, 7, 7}), 4, 2), ctx));
  // One differing row is enough to turn the answer to false.
  EXPECT_FALSE(*is_constant(byte_parts(part<int16_t>({7, 8}), 4, 2), ctx));
}

}  // namespace
}  // namespace tarnel::decimal_byte_parts
