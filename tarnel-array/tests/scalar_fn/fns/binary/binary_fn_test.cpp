// The binary function's table: types, coercion, display, options on the wire and simplification.
#include <gtest/gtest.h>

#include "tarnel/array/scalar_fn/fns/binary/binary.hpp"
#include "tarnel/array/scalar_fn/fns/is_null/is_null.hpp"
#include "tarnel/array/scalar_fn/fns/literal/literal.hpp"
#include "tarnel/array/scalar_fn/session.hpp"
#include "tarnel/array/session/array_library_session.hpp"
#include "tarnel/testing/stops.hpp"

namespace tarnel {
namespace {

const DType kI32 = DType::primitive(PType::I32, Nullability::NonNullable);
const DType kI32Null = DType::primitive(PType::I32, Nullability::Nullable);
const DType kI64 = DType::primitive(PType::I64, Nullability::NonNullable);
const DType kBool = DType::boolean(Nullability::NonNullable);

TarnelResult<DType> result_type(Operator op, const DType& l, const DType& r) {
  const DType args[] = {l, r};
  return binary_fn(op).return_dtype(args);
}

TEST(BinaryFn, ReturnTypes) {
  EXPECT_EQ(result_type(Operator::Eq, kI32, kI32Null).value(), DType::boolean(Nullability::Nullable));
  EXPECT_EQ(result_type(Operator::Lt, kI32, kI32).value(), kBool);
  EXPECT_EQ(result_type(Operator::Add, kI32, kI32Null).value(), kI32Null);
  // An i32 operand beside a bool still gets a bool answer for And: the operand types are not
  // refused at this step.
  EXPECT_EQ(result_type(Operator::And, kI32, kBool).value(), kBool);
  EXPECT_EQ(result_type(Operator::Eq, DType::utf8(Nullability::NonNullable), DType::binary(Nullability::NonNullable))
                .error()
                .to_string(),
            "Other error: Cannot compare different DTypes utf8 and binary");
  // Arithmetic does not widen by itself: i32 with i64 is an error here, so differing types have to
  // go through coerce_args first.
  EXPECT_EQ(result_type(Operator::Add, kI32, kI64).error().to_string(),
            "Other error: incompatible types for arithmetic operation: i32 i64");
}

TEST(BinaryFn, CoercionToTheCommonType) {
  const DType args[] = {DType::primitive(PType::I16, Nullability::NonNullable), kI32Null};
  const std::vector<DType> coerced = binary_fn(Operator::Lt).coerce_args(args).value();
  // i16 widens to i32, and the nullability of the right argument spreads to both, so the two
  // coerced types are equal.
  EXPECT_EQ(coerced, (std::vector<DType>{kI32Null, kI32Null}));
  EXPECT_EQ(binary_fn(Operator::And).coerce_args(args).value(), (std::vector<DType>{args[0], args[1]}));
  const DType incompatible[] = {kI32, DType::utf8(Nullability::NonNullable)};
  EXPECT_EQ(binary_fn(Operator::Eq).coerce_args(incompatible).error().to_string(),
            "Other error: No common supertype for i32 and utf8");
}

TEST(BinaryFn, TableAnswers) {
  // Codes 0 to 5 compare, 6 and 7 are the connectives and 8 to 11 are arithmetic, the group that
  // can fail on its values. The casts need these codes to stay contiguous.
  for (uint8_t code = 0; code <= 11; ++code) {
    const ScalarFnRef f = binary_fn(static_cast<Operator>(code));
    EXPECT_EQ(f.is_fallible(), code >= 8) << int(code);
    EXPECT_FALSE(f.is_null_sensitive());
    EXPECT_EQ(f.arity(), Arity::exact(2));
  }
  EXPECT_EQ(binary_fn(Operator::Gt).child_name(1).as_str(), "rhs");
  // An index of 2 breaks a precondition, so child_name stops instead of returning an error.
  EXPECT_STOPS((void)binary_fn(Operator::Gt).child_name(2),
               "internal error: entered unreachable code: Binary has only two children");
  EXPECT_EQ(gt_expr(root(), root()).to_string(), "($ > $)");
  EXPECT_EQ(binary_fn(Operator::Or).to_string(), "tarnel.binary(or)");
}

// Comparisons keep their code; the connectives and arithmetic are refused,
// named by their symbol.
TEST(BinaryFn, ComparisonSubsetOfTheOperators) {
  for (uint8_t code = 0; code <= 11; ++code) {
    const Operator op = static_cast<Operator>(code);
    const TarnelResult<CompareOperator> compare = compare_operator_try_from(op);
    if (code <= 5) {
      ASSERT_TRUE(compare.ok()) << int(code);
      EXPECT_EQ(static_cast<uint8_t>(*compare), code);
    } else {
      ASSERT_FALSE(compare.ok()) << int(code);
      EXPECT_EQ(compare.error().kind(), ErrorKind::InvalidArgument);
      EXPECT_EQ(compare.error().message(), fmt::format("{} is not a comparison operator", operator_symbol(op)));
    }
  }
}

TEST(BinaryFn, OptionsOnTheWire) {
  // Protobuf leaves out a field that holds its default of zero, so Eq takes no bytes. The optional
  // is still engaged: empty bytes are an answer distinct from none.
  EXPECT_EQ(binary_fn(Operator::Eq).serialize().value(), std::optional<std::vector<uint8_t>>(std::vector<uint8_t>{}));
  // 0x08 is the protobuf tag of field 1 as a varint, (1 << 3) | 0, and 0x0B is operator code 11.
  EXPECT_EQ(binary_fn(Operator::Div).serialize().value(),
            std::optional<std::vector<uint8_t>>(std::vector<uint8_t>{0x08, 0x0B}));
  const uint8_t lte[] = {0x08, 0x05};
  const ScalarFnRef back = BinaryFn::deserialize(lte, array_library_session()).value();
  EXPECT_EQ(back, binary_fn(Operator::Lte));
  // 0x0C is 12, one past the last code, so the bytes are well-formed protobuf but name no
  // operator.
  const uint8_t unknown[] = {0x08, 0x0C};
  EXPECT_EQ(BinaryFn::deserialize(unknown, array_library_session()).error().kind(), ErrorKind::Protobuf);
  // 0x10 tags field 2, which is not an option here; its value 1 is skipped and reading goes on to
  // field 1 with code 7.
  const uint8_t skipped[] = {0x10, 0x01, 0x08, 0x07};
  EXPECT_EQ(BinaryFn::deserialize(skipped, array_library_session()).value(), binary_fn(Operator::Or));
  EXPECT_TRUE(array_library_session().get_or_insert_default<ScalarFnSession>()->find(BinaryFn::id()).has_value());
}

// Literals made here are nullable even when they hold a value, which is why the non-nullable true
// and false are built separately below.
Expression bool_lit(std::optional<bool> v) {
  if (!v) return lit(Scalar::null(DType::boolean(Nullability::Nullable)));
  return lit(Scalar::boolean(*v, Nullability::Nullable));
}

TEST(BinaryFn, UntypedSimplificationOfAndOr) {
  const Expression other = root();
  const Expression f = bool_lit(false), t = bool_lit(true), null = bool_lit(std::nullopt);
  const Expression non_nullable_false = lit(Scalar::boolean(false, Nullability::NonNullable));
  const Expression non_nullable_true = lit(Scalar::boolean(true, Nullability::NonNullable));
  struct Case {
    Expression expr;
    std::optional<Expression> expected;
  };
  // Three-valued logic decides: false settles an and, true settles an or, whatever the other side
  // is. null and other stays, because it is false when other is false and null otherwise. A
  // settled answer is a non-nullable literal even though the deciding literal was nullable.
  const Case cases[] = {
      {and_expr(other, f), non_nullable_false}, {and_expr(f, null), non_nullable_false},
      {and_expr(t, other), other},              {and_expr(other, t), other},
      {and_expr(null, null), null},             {and_expr(null, other), std::nullopt},
      {or_expr(other, t), non_nullable_true},   {or_expr(f, other), other},
      {or_expr(null, f), null},                 {or_expr(null, null), null},
      {eq_expr(other, f), std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<Expression> got = c.expr.scalar_fn().simplify_untyped(c.expr).value();
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.expr.to_string();
    if (got) {
      EXPECT_EQ(*got, *c.expected) << c.expr.to_string();
    }
  }
}

// Typed simplification can ask for the type of a subexpression; this context answers as though
// root were a non-nullable i32.
struct ScopeCtx final : SimplifyCtx {
  TarnelResult<DType> return_dtype(const Expression& expr) const override { return expr.return_dtype(kI32); }
};

TEST(BinaryFn, ComparisonWithANullLiteralIsNull) {
  // A comparison with null is null for any root. With the valid literal 1 further down the answer
  // depends on the row, so nothing is simplified.
  const Expression e = eq_expr(root(), null_literal(kI32));
  const std::optional<Expression> simplified = e.scalar_fn().simplify(e, ScopeCtx{}).value();
  ASSERT_TRUE(simplified.has_value());
  EXPECT_EQ(*simplified, lit(Scalar::null(DType::boolean(Nullability::Nullable))));
  const Expression plain = eq_expr(root(), lit(Scalar::from_i32(1)));
  EXPECT_FALSE(plain.scalar_fn().simplify(plain, ScopeCtx{}).value().has_value());
}

// Two valid literals of one type compared are the answer's literal (a CASE
// compared with a literal leaves such comparisons in its branches); floats,
// whose NaN and signed zeros the kernels order, and mixed types are kept.
TEST(BinaryFn, ComparisonOfTwoLiteralsIsItsAnswer) {
  const Scalar utf8_a = Scalar::from_str("a");
  const Scalar utf8_b = Scalar::from_str("b");
  struct Case {
    Expression e;
    std::optional<bool> answer;  // none: not simplified
  };
  // 999 > 12345 is false for numbers but would be true for text, so this case tells numeric order
  // from string order.
  const Case cases[] = {
      {gt_expr(lit(Scalar::from_i32(999)), lit(Scalar::from_i32(12345))), false},
      {lte_expr(lit(Scalar::from_i32(7)), lit(Scalar::from_i32(7))), true},
      {not_eq_expr(lit(Scalar::from_i32(7)), lit(Scalar::from_i32(7))), false},
      {lt_expr(lit(utf8_a), lit(utf8_b)), true},
      {eq_expr(lit(Scalar::primitive<double>(0.0, Nullability::NonNullable)),
               lit(Scalar::primitive<double>(-0.0, Nullability::NonNullable))),
       std::nullopt},
      {eq_expr(lit(Scalar::from_i32(1)), lit(Scalar::primitive<int64_t>(1, Nullability::NonNullable))), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.e.to_string());
    const std::optional<Expression> simplified = c.e.scalar_fn().simplify(c.e, ScopeCtx{}).value();
    // Tests for presence, not for the bool itself: an expected answer of false has to go on to the
    // checks below.
    if (!c.answer) {
      EXPECT_FALSE(simplified.has_value());
      continue;
    }
    ASSERT_TRUE(simplified.has_value());
    EXPECT_EQ(*simplified, lit(Scalar::boolean(*c.answer, Nullability::NonNullable)));
  }
}

TEST(BinaryFn, ValidityIsBothChildrenValid) {
  const Expression e = lt_expr(root(), lit(Scalar::from_i32(3)));
  // The literal 3 is not null, so its validity is already the literal true; the conjunction around
  // it is left unsimplified.
  const Expression expected = and_expr(is_not_null(root()), lit(Scalar::boolean(true, Nullability::NonNullable)));
  EXPECT_EQ(validity_expr(e).value(), expected);
  const Expression conj = and_expr(root(), root());
  // false and null is a valid false, so a connective's validity cannot be worked out from its
  // children's validity; the expression itself is tested for null.
  EXPECT_EQ(validity_expr(conj).value(), is_not_null(conj));
}

}  // namespace
}  // namespace tarnel
