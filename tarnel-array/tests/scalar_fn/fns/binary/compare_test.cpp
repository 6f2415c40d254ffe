// Comparisons: the constant shortcuts, each canonical form's kernel against an
// array and against a constant, and the validity of the result.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "binary_test_util.hpp"
#include "tarnel/array/arrays/decimal/decimal.hpp"
#include "tarnel/array/arrays/extension/extension.hpp"
#include "tarnel/array/arrays/fixed_size_list/fixed_size_list.hpp"
#include "tarnel/array/arrays/list/list.hpp"
#include "tarnel/array/arrays/struct/struct.hpp"
#include "tarnel/array/arrays/varbin/varbin_builder.hpp"
#include "tarnel/array/arrays/varbinview/varbinview.hpp"
#include "tarnel/array/dtype/temporal/date.hpp"
#include "tarnel/array/executor/execute.hpp"
#include "tarnel/array/scalar/decimal_value.hpp"
#include "tarnel/array/scalar_fn/fns/binary/binary.hpp"
#include "tarnel/array/scalar_fn/fns/binary/compare.hpp"
#include "tarnel/array/arrays/scalar_fn/scalar_fn_array.hpp"
#include "tarnel/array/scalar_fn/fns/literal/literal.hpp"
#include "tarnel/array/scalar_fn/typed.hpp"
#include "tarnel/array/session/array_library_session.hpp"
#include "tarnel/testing/stops.hpp"
#include "tarnel/testing/library_ctx.hpp"

namespace tarnel {
namespace {

using test::bool_column;
using test::Bools;
using test::bools_of;
using test::column;
using Op = CompareOperator;

// Gives each test a fresh context and a helper that unwraps successful comparisons. Tests that
// expect an error or a stop call execute_compare themselves, since the helper would report the
// error as a test failure.
class Compare : public ::testing::Test {
 protected:
  ArrayRef compare(ArrayRef l, ArrayRef r, Op op) {
    TarnelResult<ArrayRef> result = execute_compare(std::move(l), std::move(r), op, ctx);
    EXPECT_TRUE(result.ok()) << result.error().to_string();
    return std::move(result).value();
  }
  ExecutionCtx ctx{array_library_session()};
};

TEST_F(Compare, EveryOperatorOverIntegers) {
  const ArrayRef l = column<int32_t>({1, 2, 3, std::nullopt});
  const ArrayRef r = column<int32_t>({2, 2, 1, 0});
  // The rows are 1 against 2, 2 against 2, 3 against 1 and null against 0, so less, equal, greater
  // and null each occur once. Any two operators differ in at least one row, which means a mix-up
  // between them cannot pass unnoticed.
  const std::pair<Op, Bools> cases[] = {
      {Op::Eq, {false, true, false, std::nullopt}},  {Op::NotEq, {true, false, true, std::nullopt}},
      {Op::Gt, {false, false, true, std::nullopt}},  {Op::Gte, {false, true, true, std::nullopt}},
      {Op::Lt, {true, false, false, std::nullopt}},  {Op::Lte, {true, true, false, std::nullopt}},
  };
  for (const auto& [op, expected] : cases) {
    const ArrayRef result = compare(l, r, op);
    EXPECT_EQ(bools_of(result), expected) << compare_symbol(op);
    // One nullable operand is enough to make the result nullable.
    EXPECT_EQ(result.dtype(), DType::boolean(Nullability::Nullable));
  }
}

TEST_F(Compare, ConstantOnEitherSideIsNeverExpanded) {
  const ArrayRef l = column<uint8_t>({1, 5, 9});
  // The value 5 also occurs in the column, so the middle row tells a strict comparison from one
  // that accepts equality.
  const ArrayRef five = ConstantArray::make(Scalar::from_u8(5), 3);
  EXPECT_EQ(bools_of(compare(l, five, Op::Lt)), (Bools{true, false, false}));
  // 5 < l is l > 5.
  EXPECT_EQ(bools_of(compare(five, l, Op::Lt)), (Bools{false, false, true}));
  // Neither side can be null, so the result type is not widened.
  EXPECT_EQ(compare(l, five, Op::Lt).dtype(), DType::boolean(Nullability::NonNullable));
}

TEST_F(Compare, FloatsByTotalOrder) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const ArrayRef l = column<double>({-0.0, nan, 1.0, nan});
  const ArrayRef r = column<double>({0.0, nan, nan, -std::numeric_limits<double>::infinity()});
  // Total order places -0.0 before 0.0 and a positive NaN above the other numbers, infinity
  // included. Row 0 is therefore true, row 2 has 1.0 below NaN, and row 3 is false because NaN is
  // above minus infinity. The ordinary < operator would answer false in all four rows.
  EXPECT_EQ(bools_of(compare(l, r, Op::Lt)), (Bools{true, false, true, false}));
  // Equality follows the same order: NaN equals itself, and the two zeros are different values.
  EXPECT_EQ(bools_of(compare(l, r, Op::Eq)), (Bools{false, true, false, false}));
  // Half-precision floats must follow the same order, shown here against a constant: -0.0 is below
  // 0.0 and 2.0 is not.
  const ArrayRef h = column<f16>({f16::from_f32(-0.0f), f16::from_f32(2.0f)});
  EXPECT_EQ(bools_of(compare(h, ConstantArray::make(Scalar::from_f16(f16::from_f32(0.0f)), 2), Op::Lt)),
            (Bools{true, false}));
}

TEST_F(Compare, WordBoundariesAndLongColumns) {
  // The lengths sit just below, at and just above 64 rows, where a bitmap of 64-bit words fills
  // up. A single row and 200 rows cover a nearly empty word and several words in a row.
  for (const uint64_t n : {1u, 63u, 64u, 65u, 200u}) {
    std::vector<std::optional<int64_t>> a, b;
    Bools expected;
    for (uint64_t i = 0; i < n; ++i) {
      a.push_back(static_cast<int64_t>(i % 7));
      b.push_back(static_cast<int64_t>(i % 5));
      // The two periods drift apart, so the answer changes along the column: at i = 5 the row
      // compares 5 > 0 and is true, at i = 7 it compares 0 > 2 and is false.
      expected.push_back(i % 7 > i % 5);
    }
    EXPECT_EQ(bools_of(compare(column<int64_t>(a), column<int64_t>(b), Op::Gt)), expected) << n;
  }
}

TEST_F(Compare, Booleans) {
  const ArrayRef l = bool_column({false, false, true, true});
  const ArrayRef r = bool_column({false, true, false, true});
  // Booleans order false before true. The four rows run through each pair of values, so Gt holds
  // only for true against false.
  EXPECT_EQ(bools_of(compare(l, r, Op::Gt)), (Bools{false, false, true, false}));
  EXPECT_EQ(bools_of(compare(l, r, Op::Lte)), (Bools{true, true, false, true}));
  EXPECT_EQ(bools_of(compare(l, test::bool_constant(true, 4), Op::Eq)), (Bools{false, false, true, true}));
}

TEST_F(Compare, StringsByteWise) {
  const DType utf8 = DType::utf8(Nullability::Nullable);
  // The rows cover a prefix pair, an equal pair longer than twelve bytes, a null and two empty
  // strings. Views keep values of up to twelve bytes inline, so the 26-byte text has to be read
  // from a data buffer.
  const std::optional<std::string_view> a[] = {"apple", "a longer value than twelve", std::nullopt, ""};
  const std::optional<std::string_view> b[] = {"apples", "a longer value than twelve", "x", ""};
  const ArrayRef l = VarBinViewArray::from_values(a, utf8).into_array();
  const ArrayRef r = VarBinViewArray::from_values(b, utf8).into_array();
  // Where one string is a prefix of the other, the shorter one comes first, so "apple" is below
  // "apples". Two empty strings are equal, hence not less.
  EXPECT_EQ(bools_of(compare(l, r, Op::Lt)), (Bools{true, false, std::nullopt, false}));
  EXPECT_EQ(bools_of(compare(l, r, Op::Eq)), (Bools{false, true, std::nullopt, true}));
  const ArrayRef needle = ConstantArray::make(Scalar::from_str("a longer value than twelve"), 4);
  // The first byte of "apple" and the constant is the same. The second decides: 'p' is a larger
  // byte than a space, so the row is true. The empty string is below any non-empty one.
  EXPECT_EQ(bools_of(compare(l, needle, Op::Gte)), (Bools{true, true, std::nullopt, false}));
  EXPECT_EQ(bools_of(compare(l, needle, Op::NotEq)), (Bools{true, false, std::nullopt, true}));
}

TEST_F(Compare, EarlyAnswers) {
  const ArrayRef l = column<int32_t>({1, 2});
  // A null constant settles the comparison without looking at the column: both rows are null, and
  // the answer is itself a constant.
  const ArrayRef null = ConstantArray::make(Scalar::null(DType::primitive(PType::I32, Nullability::Nullable)), 2);
  const ArrayRef r = compare(l, null, Op::Eq);
  ASSERT_TRUE(r.is<Constant>());
  EXPECT_EQ(bools_of(r), (Bools{std::nullopt, std::nullopt}));

  const ArrayRef empty = compare(column<int32_t>({}), null, Op::Eq);
  EXPECT_TRUE(empty.is_canonical());
  EXPECT_EQ(empty.len(), 0u);
  EXPECT_EQ(empty.dtype(), DType::boolean(Nullability::Nullable));

  const ArrayRef five = ConstantArray::make(Scalar::from_i32(5), 3);
  const ArrayRef three = ConstantArray::make(Scalar::from_i32(3).into_nullable(), 3);
  // Two constants are compared once as scalars, 5 > 3. The result is nullable because the right
  // scalar has a nullable type, although its value is present.
  const ArrayRef both = compare(five, three, Op::Gt);
  ASSERT_TRUE(both.is<Constant>());
  EXPECT_EQ(both.data<Constant>().scalar, Scalar::boolean(true, Nullability::Nullable));
  EXPECT_EQ(both.dtype(), DType::boolean(Nullability::Nullable));

  // Two constants skip the column kernels, but their types are still checked: a number against a
  // string is an error and not false.
  EXPECT_EQ(execute_compare(ConstantArray::make(Scalar::from_u8(1), 1), ConstantArray::make(Scalar::from_str("a"), 1),
                            Op::Eq, ctx)
                .error()
                .to_string(),
            "Other error: Cannot compare scalars with incompatible types: u8 and utf8");
}

TEST_F(Compare, UnequalLengthsStop) {
  // Unequal lengths break a precondition of the call, so the program stops instead of returning an
  // error as it does for mismatched types.
  EXPECT_STOPS((void)execute_compare(column<int32_t>({1}), column<int32_t>({1, 2}), Op::Eq, ctx),
               "assertion failed: lhs.len() == rhs.len()");
}

TEST_F(Compare, StructsRowByRow) {
  // Builds a three-row struct column with a single field. The validity passed in belongs to the
  // struct rows and is separate from nulls inside the field, and the test relies on that
  // difference.
  auto make = [&](std::vector<std::optional<int32_t>> values, Validity validity) {
    return StructArray::new_unchecked(FieldNames{FieldName("a")}, {column<int32_t>(std::move(values))}, 3,
                                      std::move(validity))
        .value();
  };
  const ArrayRef l = make({1, 2, 3}, Validity::from_array(bool_column({true, true, false})));
  const ArrayRef r = make({1, std::nullopt, 1}, Validity::non_nullable());
  // Null fields order first; a null struct row is a null result.
  EXPECT_EQ(bools_of(compare(l, r, Op::Gt)), (Bools{false, true, std::nullopt}));
}

TEST_F(Compare, ThroughTheBinaryFunctionAndLazyChildren) {
  // Row by row, 1, 2 and 3 against 2 give false, true, true. Nothing is read from this array here;
  // it becomes an operand of the next one.
  const ArrayRef inner = binary_array(column<int32_t>({1, 2, 3}), ConstantArray::make(Scalar::from_i32(2), 3),
                                      Operator::Gte)
                             .value();
  const ArrayRef outer = binary_array(inner, test::bool_constant(true, 3), Operator::Eq).value();
  // Executing the outer comparison has to resolve the inner one first. Comparing with true by Eq
  // leaves its values as they are.
  const ArrayRef result = execute_until_canonical(outer, ctx).value();
  EXPECT_EQ(bools_of(result), (Bools{false, true, true}));
}

TEST_F(Compare, OffsetArraysUseTheirOwnKernel) {
  const DType utf8 = DType::utf8(Nullability::NonNullable);
  // The builder produces an array with 32-bit offsets instead of views, so this goes through a
  // different string form than StringsByteWise.
  VarBinBuilder<int32_t> builder = VarBinBuilder<int32_t>::with_capacity(3);
  for (std::string_view s : {"b", "a", "c"}) builder.append_value(s);
  const ArrayRef strings = std::move(builder).finish(utf8).into_array();
  // The constant is on the left, so a kernel that takes the column first must turn the operator
  // round: "b" < s means s > "b", which holds just for "c".
  const ArrayRef lazy = binary_array(ConstantArray::make(Scalar::from_str("b"), 3), strings, Operator::Lt).value();
  EXPECT_EQ(bools_of(execute_until_canonical(lazy, ctx).value()), (Bools{false, false, true}));
}

TEST_F(Compare, BetweenPrecondition) {
  const ArrayRef values = column<int32_t>({1, 2});
  const ArrayRef bound = ConstantArray::make(Scalar::from_i32(1), 2);
  const ArrayRef null = ConstantArray::make(Scalar::null(DType::primitive(PType::I32, Nullability::Nullable)), 2);
  // There are two layers to unwrap. The outer result carries errors; the inner optional holds an
  // early answer, and when it is empty the caller still has to do the comparison.
  EXPECT_FALSE(between_precondition(values, bound, bound).value().has_value());
  // One null bound is enough for an early answer, here null in both rows.
  const ArrayRef early = *between_precondition(values, null, bound).value();
  EXPECT_EQ(bools_of(early), (Bools{std::nullopt, std::nullopt}));
  const ArrayRef empty = *between_precondition(column<int32_t>({}), bound, bound).value();
  EXPECT_EQ(empty.len(), 0u);
  EXPECT_EQ(empty.dtype(), DType::boolean(Nullability::NonNullable));
}

TEST_F(Compare, DecimalsExtensionsAndListsAgainstArraysAndConstants) {
  const DecimalDType d52(5, 2);
  // The integers are unscaled: at scale 2 they read 1.00, 2.50 and 2.00. The last row equals the
  // constant below but is masked out, so it must come out null.
  const ArrayRef decimals = DecimalArray::new_i32(Buffer<int32_t>::copy_from(std::vector<int32_t>{100, 250, 200}), d52,
                                                  Validity::from_array(bool_column({true, true, false})));
  const ArrayRef two = ConstantArray::make(Scalar::decimal(DecimalValue(int32_t{200}), d52, Nullability::NonNullable), 3);
  // Storage widths that differ from each other or from the constant.
  const DecimalDType d40(4, 0);
  // The three columns share one decimal type but store it in 8, 64 and 256 bits. The kernel has to
  // bring both sides to a common width before comparing.
  const ArrayRef narrow = DecimalArray::new_unchecked_i8(Buffer<int8_t>::copy_from({1, -5, 100}), d40, Validity::non_nullable());
  const ArrayRef wide = DecimalArray::new_unchecked_i64(Buffer<int64_t>::copy_from({1, -6, 1000}), d40, Validity::non_nullable());
  const ArrayRef huge = DecimalArray::new_unchecked_i256(Buffer<i256>::copy_from({i256(1), i256(-6), i256(100)}), d40,
                                                         Validity::non_nullable());
  // 1000 does not fit into the 8-bit storage of the narrow column. Cutting the constant down to
  // that width would change its value, so the column side has to be widened.
  const ArrayRef thousand = ConstantArray::make(Scalar::decimal(DecimalValue(int16_t{1000}), d40, Nullability::NonNullable), 3);
  const DType date = *Date::dtype(TimeUnit::Days, Nullability::NonNullable);
  const ArrayRef days = ExtensionArray::make(date.as_extension(), column<int32_t>({1, 5, 3}));
  const ArrayRef other_days = ExtensionArray::make(date.as_extension(), column<int32_t>({2, 5, 1}));
  const ArrayRef day3 = ConstantArray::make(Scalar::extension(date.as_extension(), Scalar::from_i32(3)), 3);
  const DType i32 = DType::primitive(PType::I32, Nullability::NonNullable);
  // Taken two at a time, the rows are [1, 2], [1, 3] and [5, 0]. Against [1, 3] the first is less
  // by its second element, the second is equal, and the third is greater by its first element,
  // whatever follows.
  const ArrayRef pairs = FixedSizeListArray::new_(column<int32_t>({1, 2, 1, 3, 5, 0}), 2, Validity::non_nullable(), 3);
  const ArrayRef pair13 = ConstantArray::make(
      Scalar::create_list(i32, {Scalar::from_i32(1), Scalar::from_i32(3)}, Nullability::NonNullable,
                          ListKind::FixedSizeList),
      3);
  // The offsets 0, 1, 3, 3 cut the elements into [1], [1, 2] and an empty list. Compared with [1,
  // 2], the list [1] is a prefix and so less, the second is equal, and the empty list is less as
  // well.
  const ArrayRef lists =
      ListArray::try_new(column<int32_t>({1, 1, 2}), column<int32_t>({0, 1, 3, 3}), Validity::non_nullable(), test::LibraryCtx())
          .value()
          .into_array();
  const ArrayRef one_two = ConstantArray::make(
      Scalar::list(i32, {Scalar::from_i32(1), Scalar::from_i32(2)}, Nullability::NonNullable), 3);
  struct Case {
    const char* name;
    ArrayRef l, r;
    Op op;
    Bools expected;
  };
  // Where both orders of the same operands appear, as in the first two rows, the expected values
  // agree because 2.00 <= x and x > 2.00 differ only at equality, and the one equal row is null.
  const Case cases[] = {
      {"decimal > constant", decimals, two, Op::Gt, {false, true, std::nullopt}},
      {"constant <= decimal", two, decimals, Op::Lte, {false, true, std::nullopt}},
      {"i8 storage < wider constant", narrow, thousand, Op::Lt, {true, true, true}},
      {"i8 storage > i64 storage", narrow, wide, Op::Gt, {false, true, false}},
      {"i256 storage = i8 storage", huge, narrow, Op::Eq, {true, false, true}},
      {"i256 storage <= i256 storage", huge, huge, Op::Lte, {true, true, true}},
      {"extension = extension", days, other_days, Op::Eq, {false, true, false}},
      {"extension < constant", days, day3, Op::Lt, {true, false, false}},
      {"fixed-size list < constant", pairs, pair13, Op::Lt, {true, false, false}},
      {"list >= constant", lists, one_two, Op::Gte, {false, true, false}},
      {"list != list", lists, lists, Op::NotEq, {false, false, false}},
  };
  // The case name is attached to the check, since the line number is the same for all rows of the
  // table.
  for (const Case& c : cases) EXPECT_EQ(bools_of(compare(c.l, c.r, c.op)), c.expected) << c.name;
}

TEST_F(Compare, FloatConstantsByTotalOrder) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const ArrayRef l = column<double>({-0.0, 0.0, nan, std::numeric_limits<double>::infinity()});
  // Only -0.0 lies below 0.0. Infinity and NaN are both above it.
  EXPECT_EQ(bools_of(compare(l, ConstantArray::make(Scalar::from_f64(0.0), 4), Op::Lt)),
            (Bools{true, false, false, false}));
  // A NaN constant matches the NaN row, so equality with it can be used to find such rows.
  EXPECT_EQ(bools_of(compare(l, ConstantArray::make(Scalar::from_f64(nan), 4), Op::Eq)),
            (Bools{false, false, true, false}));
  // NaN is greater than infinity too, which leaves the NaN row itself as the only false one.
  EXPECT_EQ(bools_of(compare(ConstantArray::make(Scalar::from_f64(nan), 4), l, Op::Gt)),
            (Bools{true, true, false, true}));
}

TEST_F(Compare, ViewsOutsideTheirDataAreAnErrorOnlyAtValidRows) {
  // Row 0 points 100 bytes into a 10-byte buffer, as a corrupt file could.
  const uint8_t prefix[4] = {'a', 'b', 'c', 'd'};
  // Row 0 is a 20-byte reference outside the data, and row 1 is the inline text "ab". The
  // unchecked constructor is needed to get such a view into an array at all. Only the validity
  // varies between calls.
  auto strings = [&](Validity validity) {
    const std::vector<BinaryView> views{BinaryView::make_ref(20, prefix, 0, 100),
                                        BinaryView::make_view(std::span<const uint8_t>(prefix, 2), 0, 0)};
    const std::vector<uint8_t> data(10, 'x');
    DType dtype = DType::utf8(validity.nullability());
    return VarBinViewArray::new_unchecked(Buffer<BinaryView>::copy_from(std::span<const BinaryView>(views)),
                                          {ByteBuffer::copy_from(std::span<const uint8_t>(data))}, std::move(dtype),
                                          std::move(validity))
        .into_array();
  };
  // The constant has the same length, 20, and the same first four bytes as row 0. Neither can
  // settle the comparison, so the kernel is forced to follow the bad reference.
  const ArrayRef needle = ConstantArray::make(Scalar::from_str("abcdefghijklmnopqrst"), 2);
  for (const Op op : {Op::Eq, Op::Lt}) {
    const TarnelResult<ArrayRef> bad = execute_compare(strings(Validity::non_nullable()), needle, op, ctx);
    ASSERT_FALSE(bad.ok()) << compare_symbol(op);
    EXPECT_EQ(bad.error().to_string(),
              "Other error: view of row 0 (buffer 0, offset 100, length 20) lies outside its data");
    // The array-against-array path reads the views on its own, so it needs the same bounds check
    // as the path with a constant.
    const TarnelResult<ArrayRef> arrays =
        execute_compare(strings(Validity::non_nullable()), strings(Validity::non_nullable()), op, ctx);
    EXPECT_FALSE(arrays.ok()) << compare_symbol(op);
    // With row 0 null its view must not be followed, so the same bad reference no longer causes an
    // error.
    const ArrayRef masked = strings(Validity::from_array(bool_column({false, true})));
    // Row 1 compares "ab" with a longer text that starts with it: not equal, but less. The
    // expected value is therefore true for Lt and false for Eq.
    EXPECT_EQ(bools_of(compare(masked, needle, op)), (Bools{std::nullopt, op == Op::Lt}));
    // Compared with itself, "ab" is equal and not less, which reverses the expectation for row 1.
    EXPECT_EQ(bools_of(compare(masked, masked, op)), (Bools{std::nullopt, op == Op::Eq}));
  }
}

// Operands that become constants only when executed (a literal not yet
// reduced) must take the constant paths, not be read as columns.
TEST_F(Compare, LazyOperandsThatBecomeConstants) {
  // A literal has no child arrays from which a row count could be taken, so the length is passed
  // in explicitly.
  auto lazy_literal = [](Scalar value, uint64_t len) {
    return tarnel_expect(ScalarFnArray::try_new_with_len(make_scalar_fn<LiteralFn>(LiteralOpts{std::move(value)}), {}, len),
                         "literal array");
  };
  // Both sides turn into constants during execution, giving 0.0 >= 1.5, which is false in each of
  // the three rows.
  const ArrayRef both = compare(lazy_literal(Scalar::from_f64(0.0), 3), lazy_literal(Scalar::from_f64(1.5), 3), Op::Gte);
  EXPECT_EQ(both.len(), 3u);
  EXPECT_EQ(*both.scalar_at(2, test::LibraryCtx()), Scalar::boolean(false, Nullability::NonNullable));

  const DType f64n = DType::primitive(PType::F64, Nullability::Nullable);
  // The column has no nulls, so both nulls in the result come from the literal. Reading the
  // literal as an ordinary column of doubles could lose them.
  const ArrayRef with_null = compare(column<double>({1.0, 2.0}), lazy_literal(Scalar::null(f64n), 2), Op::Lt);
  EXPECT_TRUE(with_null.scalar_at(0, test::LibraryCtx())->is_null());
  EXPECT_TRUE(with_null.scalar_at(1, test::LibraryCtx())->is_null());
}

}  // namespace
}  // namespace tarnel
