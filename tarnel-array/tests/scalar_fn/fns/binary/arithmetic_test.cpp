// Arithmetic of the binary function: type and length checks, overflow and
// division errors with their texts, null rows that never fail, constants
// folded (length 0 included) and null constants, result types, and the way
// in through the binary function with lazy children.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "binary_test_util.hpp"
#include "tarnel/array/executor/execute.hpp"
#include "tarnel/array/scalar/decimal_value.hpp"
#include "tarnel/array/scalar/primitive_scalar.hpp"
#include "tarnel/array/scalar_fn/fns/binary/arithmetic.hpp"
#include "tarnel/array/scalar_fn/fns/binary/binary.hpp"
#include "tarnel/array/session/array_library_session.hpp"
#include "tarnel/testing/library_ctx.hpp"

namespace tarnel {
namespace {

using test::column;
using Op = NumericOperator;

// One entry per row, with none for a null, so a whole result compares in one EXPECT_EQ.
template <class T>
using Rows = std::vector<std::optional<T>>;

// Reads row by row through scalar_at, so a folded ConstantArray and a materialised column come
// back in the same form and can be held against the same expected rows.
template <class T>
Rows<T> rows_of(const ArrayRef& a) {
  Rows<T> out;
  for (uint64_t i = 0; i < a.len(); ++i) out.push_back(a.scalar_at(i, test::LibraryCtx()).value().as_primitive().typed_value<T>());
  return out;
}

// A missing value makes a null scalar, which needs a nullable type, so n counts only when a value
// is given.
template <class T>
ArrayRef constant(std::optional<T> value, uint64_t len, Nullability n = Nullability::NonNullable) {
  if (!value) return ConstantArray::make(Scalar::null(DType::primitive(ptype_of<T>, Nullability::Nullable)), len);
  return ConstantArray::make(Scalar::primitive(*value, n), len);
}

// to_string puts the text of the error kind before the message, so these constants hold both. kDiv
// is shared by a zero divisor and a signed minimum over -1; the text does not tell the two apart.
constexpr std::string_view kAdd = "Invalid argument error: integer overflow in checked add";
constexpr std::string_view kSub = "Invalid argument error: integer overflow in checked sub";
constexpr std::string_view kMul = "Invalid argument error: integer overflow in checked mul";
constexpr std::string_view kDiv = "Invalid argument error: integer division by zero or overflow in checked div";

class Arithmetic : public ::testing::Test {
 protected:
  ArrayRef run(const ArrayRef& l, const ArrayRef& r, Op op) {
    TarnelResult<ArrayRef> result = execute_numeric(l, r, op, ctx);
    // The streamed error() is evaluated only when the expectation fails, so a good result is not
    // asked for an error it does not hold.
    EXPECT_TRUE(result.ok()) << result.error().to_string();
    return std::move(result).value();
  }
  std::string error_of(const ArrayRef& l, const ArrayRef& r, Op op) {
    TarnelResult<ArrayRef> result = execute_numeric(l, r, op, ctx);
    EXPECT_FALSE(result.ok());
    // An unexpected success gives an empty string instead of asking for an error, so the caller's
    // comparison with the expected text fails as well.
    return result.ok() ? std::string() : result.error().to_string();
  }
  ExecutionCtx ctx{array_library_session()};
};

TEST_F(Arithmetic, OverflowAtAValidRowFailsTheOperation) {
  struct Case {
    const char* name;
    ArrayRef l, r;
    Op op;
    std::string_view error;
  };
  // One bad row is enough: 5 - [3, 5, 7] gives 2 and 0 before 7 takes it below zero, and the whole
  // call fails. Constants stand on either side, since operand order matters for Sub and Div.
  const Case cases[] = {
      {"u8 200 + 100", column<uint8_t>({200, 1}), column<uint8_t>({100, 1}), Op::Add, kAdd},
      {"u8 3 - 5", column<uint8_t>({3}), column<uint8_t>({5}), Op::Sub, kSub},
      {"u8 5 - [3, 5, 7]", constant<uint8_t>(5, 3), column<uint8_t>({3, 5, 7}), Op::Sub, kSub},
      {"i8 127 + 1", column<int8_t>({127}), constant<int8_t>(1, 1), Op::Add, kAdd},
      {"i8 -128 - 1", column<int8_t>({-128}), constant<int8_t>(1, 1), Op::Sub, kSub},
      {"i8 -128 * -1", constant<int8_t>(-1, 1), column<int8_t>({-128}), Op::Mul, kMul},
      {"i8 -128 / -1", column<int8_t>({-128}), column<int8_t>({-1}), Op::Div, kDiv},
      {"i64 / 0", column<int64_t>({1, 2}), constant<int64_t>(0, 2), Op::Div, kDiv},
      {"u32 1 / [1, 0]", constant<uint32_t>(1, 2), column<uint32_t>({1, 0}), Op::Div, kDiv},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_of(c.l, c.r, c.op), c.error) << c.name;
    // error_of returns text only, so the operation runs again to have a result whose kind can be
    // read.
    const TarnelResult<ArrayRef> again = execute_numeric(c.l, c.r, c.op, ctx);
    EXPECT_EQ(again.error().kind(), ErrorKind::InvalidArgument) << c.name;
  }
}

TEST_F(Arithmetic, NullRowsNeverFail) {
  // Row 0 would overflow (or divide by zero) but is null on one side.
  const ArrayRef l_null = column<uint8_t>({std::nullopt, 1});
  const ArrayRef r_null = column<uint8_t>({std::nullopt, 1});
  const Rows<uint8_t> expected{std::nullopt, 2};
  EXPECT_EQ(rows_of<uint8_t>(run(l_null, column<uint8_t>({100, 1}), Op::Add)), expected);
  EXPECT_EQ(rows_of<uint8_t>(run(column<uint8_t>({200, 1}), r_null, Op::Add)), expected);
  EXPECT_EQ(run(l_null, column<uint8_t>({100, 1}), Op::Add).dtype(), DType::primitive(PType::U8, Nullability::Nullable));
  EXPECT_EQ(rows_of<uint8_t>(run(column<uint8_t>({3, 5, 7}), column<uint8_t>({0, 5, std::nullopt}), Op::Sub)),
            (Rows<uint8_t>{3, 0, std::nullopt}));
  // The minimum over -1 stored at a null row is never divided.
  const ArrayRef min_at_null = PrimitiveArray::from_values<int64_t>(
      {std::numeric_limits<int64_t>::min(), 8}, Validity::from_array(test::bool_column({false, true}))).into_array();
  // min_at_null is built by hand because column stores 0 at a null row, which would hide this
  // case. Its row 0 over -1 would be 2^63, one above the largest int64_t; row 1 is 8 / 2 = 4.
  EXPECT_EQ(rows_of<int64_t>(run(min_at_null, column<int64_t>({-1, 2}), Op::Div)), (Rows<int64_t>{std::nullopt, 4}));
  EXPECT_EQ(rows_of<int64_t>(run(min_at_null, constant<int64_t>(-1, 2), Op::Div)), (Rows<int64_t>{std::nullopt, -8}));
}

TEST_F(Arithmetic, ResultsAndTypes) {
  EXPECT_EQ(rows_of<int8_t>(run(column<int8_t>({-128}), column<int8_t>({127}), Op::Add)), (Rows<int8_t>{-1}));
  // Division truncates toward zero: -7 / 2 is -3, not the -4 that rounding down would give.
  EXPECT_EQ(rows_of<int32_t>(run(column<int32_t>({-7, 7, -7}), column<int32_t>({2, -2, -2}), Op::Div)),
            (Rows<int32_t>{-3, -3, 3}));
  EXPECT_EQ(rows_of<uint8_t>(run(column<uint8_t>({7, 9, 0, 255}), column<uint8_t>({2, 3, 5, 255}), Op::Div)),
            (Rows<uint8_t>{3, 3, 0, 1}));
  // The constant stays the left operand: 5 - 3 = 2, and 5 - 5 = 0 sits on the lower edge of
  // uint8_t without failing.
  EXPECT_EQ(rows_of<uint8_t>(run(constant<uint8_t>(5, 2), column<uint8_t>({3, 5}), Op::Sub)), (Rows<uint8_t>{2, 0}));

  // A non-nullable array with a nullable constant: nullable, every row valid.
  const ArrayRef mixed = run(column<uint32_t>({1, 2}), constant<uint32_t>(1, 2, Nullability::Nullable), Op::Add);
  EXPECT_EQ(mixed.dtype(), DType::primitive(PType::U32, Nullability::Nullable));
  EXPECT_EQ(rows_of<uint32_t>(mixed), (Rows<uint32_t>{2, 3}));
  EXPECT_EQ(run(column<uint32_t>({1}), column<uint32_t>({1}), Op::Mul).dtype(),
            DType::primitive(PType::U32, Nullability::NonNullable));

  const ArrayRef empty = run(column<int16_t>({}), column<int16_t>({}), Op::Div);
  EXPECT_EQ(empty.len(), 0u);
  // A zero divisor raises no error here because no row is divided. Two constants of length 0
  // behave differently: their value is computed, and TwoConstantsFold expects an error.
  EXPECT_EQ(run(column<int16_t>({}), constant<int16_t>(0, 0), Op::Div).len(), 0u);
}

TEST_F(Arithmetic, TwoConstantsFold) {
  const ArrayRef sum = run(constant<uint16_t>(3, 5), constant<uint16_t>(4, 5), Op::Add);
  // Folding keeps one scalar and a length instead of five stored rows; the ASSERT guards the
  // data<Constant>() read below.
  ASSERT_TRUE(sum.is<Constant>());
  EXPECT_EQ(sum.data<Constant>().scalar, Scalar::primitive(uint16_t{7}, Nullability::NonNullable));
  EXPECT_EQ(sum.len(), 5u);
  const ArrayRef nullable = run(constant<uint16_t>(3, 5), constant<uint16_t>(4, 5, Nullability::Nullable), Op::Add);
  EXPECT_EQ(nullable.dtype(), DType::primitive(PType::U16, Nullability::Nullable));
  // Parentheses select the count and value constructor, so this is five rows of 7; braces would
  // make two rows, 5 and 7.
  EXPECT_EQ(rows_of<uint16_t>(nullable), Rows<uint16_t>(5, 7));

  EXPECT_EQ(rows_of<int32_t>(run(constant<int32_t>(7, 4), constant<int32_t>(2, 4), Op::Div)), Rows<int32_t>(4, 3));
  const ArrayRef inf = run(constant<double>(1.0, 2), constant<double>(0.0, 2), Op::Div);
  ASSERT_TRUE(inf.is<Constant>());
  EXPECT_EQ(rows_of<double>(inf), Rows<double>(2, std::numeric_limits<double>::infinity()));
  EXPECT_EQ(rows_of<double>(run(constant<double>(1.5, 3), constant<double>(2.25, 3), Op::Add)), Rows<double>(3, 3.75));

  // Length 0 still computes the value, so an overflow still fails.
  EXPECT_EQ(error_of(constant<uint8_t>(200, 0), constant<uint8_t>(100, 0), Op::Add), kAdd);
  EXPECT_EQ(error_of(constant<int8_t>(-128, 0), constant<int8_t>(-1, 0), Op::Mul), kMul);
  EXPECT_EQ(error_of(constant<uint64_t>(0, 0), constant<uint64_t>(1, 0), Op::Sub), kSub);
  EXPECT_EQ(error_of(constant<int32_t>(1, 0), constant<int32_t>(0, 0), Op::Div), kDiv);
  // 1 / 2 truncates to 0, a valid value, so the fold succeeds and the result just has no rows.
  EXPECT_EQ(run(constant<int32_t>(1, 0), constant<int32_t>(2, 0), Op::Div).len(), 0u);
}

TEST_F(Arithmetic, NullConstantGivesAllNullRows) {
  // With the null constant on the left, the 0 here becomes a divisor, and Div must still give null
  // and not an error.
  const ArrayRef values = column<uint8_t>({255, 0});
  for (const bool null_on_left : {true, false}) {
    for (const Op op : {Op::Add, Op::Sub, Op::Mul, Op::Div}) {
      const ArrayRef null = constant<uint8_t>(std::nullopt, 2);
      const ArrayRef result = null_on_left ? run(null, values, op) : run(values, null, op);
      EXPECT_EQ(rows_of<uint8_t>(result), (Rows<uint8_t>{std::nullopt, std::nullopt}));
      EXPECT_EQ(result.dtype(), DType::primitive(PType::U8, Nullability::Nullable));
    }
  }
  // Against a constant too, and for floats.
  EXPECT_EQ(rows_of<double>(run(constant<double>(std::nullopt, 1), constant<double>(1.0, 1), Op::Div)),
            (Rows<double>{std::nullopt}));
}

TEST_F(Arithmetic, FloatsNeverFail) {
  const double inf = std::numeric_limits<double>::infinity();
  // Signed zeros count: 1.0 / 0.0 is +infinity while 1.0 / -0.0 is -infinity. 0.0 / 0.0 is NaN,
  // and the last row is null by its left operand.
  const ArrayRef q = run(column<double>({1.0, -1.0, 1.0, 0.0, std::nullopt}), column<double>({0.0, 0.0, -0.0, 0.0, 0.0}),
                         Op::Div);
  const Rows<double> rows = rows_of<double>(q);
  EXPECT_EQ(rows[0], inf);
  EXPECT_EQ(rows[1], -inf);
  EXPECT_EQ(rows[2], -inf);
  // NaN is unequal to itself, so comparing whole Rows would fail; presence is asserted first
  // because isnan needs the dereferenced value.
  ASSERT_TRUE(rows[3].has_value());
  EXPECT_TRUE(std::isnan(*rows[3]));
  EXPECT_EQ(rows[4], std::nullopt);
  EXPECT_EQ(rows_of<float>(run(column<float>({1.5f}), column<float>({2.0f}), Op::Sub)), (Rows<float>{-0.5f}));
  // 65504 is the largest finite f16. Adding 16 gives 65520, halfway to 65536, and the tie rounds
  // to even, which here is infinity.
  const f16 h = rows_of<f16>(run(column<f16>({f16::from_f32(65504)}), constant<f16>(f16::from_f32(16), 1), Op::Add))[0].value();
  EXPECT_TRUE(h.is_infinite());
}

TEST_F(Arithmetic, TypeAndLengthErrors) {
  struct Case {
    const char* name;
    ArrayRef l, r;
    std::string error;
  };
  const ArrayRef utf8 = ConstantArray::make(Scalar::from_str("a"), 1);
  const ArrayRef decimal =
      ConstantArray::make(Scalar::decimal(DecimalValue(int32_t{1}), DecimalDType(5, 2), Nullability::NonNullable), 1);
  // After the first case both sides have length 1, so the length check cannot be what fails. The
  // decimal case uses one type twice: it fails on converting the left type, not on a mismatch.
  const Case cases[] = {
      {"lengths", column<int32_t>({1, 2, 3}), column<int32_t>({1, 2, 3, 4}),
       "Other error: numeric operator requires equal lengths, got 3 and 4"},
      {"u8 with u16", column<uint8_t>({1}), column<uint16_t>({1}),
       "Other error: numeric operator requires matching primitive types, got u8 and u16"},
      {"i32 with utf8", column<int32_t>({1}), utf8,
       "Other error: numeric operator requires matching primitive types, got i32 and utf8"},
      {"decimal left", decimal, decimal, "Other error: Cannot convert DType decimal(5,2) into PType"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(c.l, c.r, Op::Add), c.error) << c.name;
}

TEST_F(Arithmetic, ThroughTheBinaryFunction) {
  // The lazy left child is executed with the caller's context; its error reaches the caller.
  const ArrayRef sum = binary_array(column<int64_t>({1, 2}), constant<int64_t>(10, 2), Operator::Add).value();
  const ArrayRef product = binary_array(sum, column<int64_t>({2, std::nullopt}), Operator::Mul).value();
  // Row 0 is 1 + 10 = 11, then 11 * 2 = 22; row 1 is 12 times null, so null.
  EXPECT_EQ(rows_of<int64_t>(execute_until_canonical(product, ctx).value()), (Rows<int64_t>{22, std::nullopt}));

  // Building the node succeeds even though the maximum plus one overflows; the error appears only
  // when outer is executed.
  const ArrayRef overflow =
      binary_array(column<int64_t>({std::numeric_limits<int64_t>::max()}), constant<int64_t>(1, 1), Operator::Add)
          .value();
  // Subtracting 1 would bring the value back into range, but the inner sum has to fit int64_t by
  // itself.
  const ArrayRef outer = binary_array(overflow, constant<int64_t>(1, 1), Operator::Sub).value();
  const TarnelResult<ArrayRef> result = execute_until_canonical(outer, ctx);
  ASSERT_FALSE(result.ok());
  EXPECT_NE(result.error().to_string().find("integer overflow in checked add"), std::string::npos)
      << result.error().to_string();
}

}  // namespace
}  // namespace tarnel
