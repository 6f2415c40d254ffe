// And / Or in three-valued logic: constants, the word kernel and its validity.
#include <gtest/gtest.h>

#include "binary_test_util.hpp"
#include "tarnel/array/arrays/scalar_fn/scalar_fn_array.hpp"
#include "tarnel/array/scalar_fn/fns/binary/boolean.hpp"
#include "tarnel/array/session/array_library_session.hpp"

namespace tarnel {
namespace {

using test::bool_column;
using test::bool_constant;
using test::Bools;
using test::bools_of;

// Shares one execution context between the helper and the tests. GoogleTest builds a new fixture
// object for each test, so state left in ctx by one test does not reach the next.
class Boolean : public ::testing::Test {
 protected:
  // Unwraps the result for tests that expect success. The error text is streamed, so it is
  // evaluated only when the expectation fails. Errors calls execute_boolean directly because it
  // needs the failed result itself.
  ArrayRef run(ArrayRef l, ArrayRef r, Operator op) {
    TarnelResult<ArrayRef> result = execute_boolean(std::move(l), std::move(r), op, ctx);
    EXPECT_TRUE(result.ok()) << result.error().to_string();
    return std::move(result).value();
  }
  ExecutionCtx ctx{array_library_session()};
};

// A null means unknown, so a result is known only where the other side decides it. In row 1, false
// And null is false, while false Or null stays null. Row 3 is the mirror image: null And true is
// null, null Or true is true.
TEST_F(Boolean, TruthTablesOverArrays) {
  const ArrayRef l = bool_column({true, false, std::nullopt, std::nullopt, true});
  const ArrayRef r = bool_column({std::nullopt, std::nullopt, false, true, true});
  EXPECT_EQ(bools_of(run(l, r, Operator::And)), (Bools{std::nullopt, false, false, std::nullopt, true}));
  EXPECT_EQ(bools_of(run(l, r, Operator::Or)), (Bools{true, std::nullopt, std::nullopt, true, true}));
}

// Against null, And keeps just the false rows and Or just the true ones; the rest become null. The
// constant is on the right in the first call and on the left in the second, so both operand
// positions are exercised.
TEST_F(Boolean, AgainstANullConstant) {
  const ArrayRef l = bool_column({true, false, std::nullopt});
  EXPECT_EQ(bools_of(run(l, bool_constant(std::nullopt, 3), Operator::And)), (Bools{std::nullopt, false, std::nullopt}));
  EXPECT_EQ(bools_of(run(bool_constant(std::nullopt, 3), l, Operator::Or)), (Bools{true, std::nullopt, std::nullopt}));
}

TEST_F(Boolean, DecidingAndNeutralConstants) {
  const ArrayRef nullable = bool_column({true, std::nullopt});
  // False decides And whatever the other side holds, so even the null row becomes false and the
  // answer is a constant. The type still has to be nullable, because one operand is nullable.
  const ArrayRef f = run(bool_constant(false, 2), nullable, Operator::And);
  ASSERT_TRUE(f.is<Constant>());
  EXPECT_EQ(bools_of(f), (Bools{false, false}));
  EXPECT_EQ(f.dtype(), DType::boolean(Nullability::Nullable));

  // True is neutral for And and the operand already has the result's nullable type, so the same
  // array comes back, not an equal copy.
  EXPECT_TRUE(run(nullable, bool_constant(true, 2), Operator::And).ptr_eq(nullable));
  const ArrayRef plain = bool_column({true, false});
  // Here the values are unchanged but the type is not: a nullable constant makes the result
  // nullable even though neither side holds a null.
  const ArrayRef widened = run(bool_constant(true, 2, Nullability::Nullable), plain, Operator::And);
  EXPECT_EQ(widened.dtype(), DType::boolean(Nullability::Nullable));
  EXPECT_EQ(bools_of(widened), (Bools{true, false}));

  // A neutral constant hands a lazy operand on unexecuted: widened by a lazy
  // cast, its values are only computed when the result is read.
  const ArrayRef ints = test::column<int32_t>({1, 2});
  const ArrayRef lazy = ScalarFnArray::new_binary(2, Operator::Eq, {ints, ints}).value();
  const ArrayRef handed_on = run(bool_constant(false, 2, Nullability::Nullable), lazy, Operator::Or);
  // Not being a Bool array is the evidence that the comparison has not been computed yet. Reading
  // the rows below then gives 1 == 1 and 2 == 2, both true.
  EXPECT_FALSE(handed_on.is<Bool>());
  EXPECT_EQ(handed_on.dtype(), DType::boolean(Nullability::Nullable));
  EXPECT_EQ(bools_of(handed_on), (Bools{true, true}));
}

TEST_F(Boolean, TwoConstants) {
  struct Case {
    std::optional<bool> l, r;
    Operator op;
    std::optional<bool> expected;
  };
  const Case cases[] = {
      {false, std::nullopt, Operator::And, false}, {true, std::nullopt, Operator::And, std::nullopt},
      {false, std::nullopt, Operator::Or, std::nullopt}, {true, std::nullopt, Operator::Or, true},
      {std::nullopt, std::nullopt, Operator::And, std::nullopt}, {true, true, Operator::And, true},
  };
  for (const Case& c : cases) {
    const ArrayRef result = run(bool_constant(c.l, 4), bool_constant(c.r, 4), c.op);
    // Two constants must give a constant again, also when the answer is null, so no column of four
    // rows is built.
    ASSERT_TRUE(result.is<Constant>());
    EXPECT_EQ(bools_of(result), Bools(4, c.expected));
  }
}

TEST_F(Boolean, ResultValidityForms) {
  const ArrayRef a = bool_column({true, false});
  // The validity kind follows the type first and the rows second: two non-nullable operands cannot
  // produce a null, so no row check is involved.
  EXPECT_EQ(run(a, a, Operator::And).validity()->kind(), Validity::Kind::NonNullable);
  // One nullable operand makes the result nullable. As no row is null, the kind is AllValid and
  // not NonNullable.
  EXPECT_EQ(run(a, bool_column({true, true}, /*nullable=*/true), Operator::Or).validity()->kind(),
            Validity::Kind::AllValid);
  const ArrayRef none_valid = bool_column({std::nullopt, std::nullopt});
  // True leaves And undecided, so both rows take the null from the right side.
  EXPECT_EQ(run(bool_column({true, true}), none_valid, Operator::And).validity()->kind(), Validity::Kind::AllInvalid);
  // False decides And, so both rows are valid although the right side holds nothing but nulls.
  // Validity therefore depends on the values too, not just on the two validity masks.
  EXPECT_EQ(run(bool_column({false, false}), none_valid, Operator::And).validity()->kind(),
            Validity::Kind::AllValid);
}

TEST_F(Boolean, OffsetsAndLengthsOffWordBoundaries) {
  // With 64-bit words these lengths are part of a word, exactly one word, one word plus 6 bits and
  // two words plus 3 bits. Starting at bit 3, even the 64-row case straddles a word boundary.
  for (const uint64_t n : {5u, 64u, 70u, 131u}) {
    Bools l, r, expected;
    for (uint64_t i = 0; i < n + 3; ++i) {
      // The periods 2, 3, 5 and 7 mix true, false and null on both sides. For example i = 3 pairs
      // null with false and gives false, and i = 8 pairs true with true.
      l.push_back(i % 3 == 0 ? std::nullopt : std::optional<bool>(i % 2 == 0));
      r.push_back(i % 5 == 0 ? std::nullopt : std::optional<bool>(i % 7 < 3));
    }
    // Drop the first three rows so both bit buffers start at bit offset 3.
    const BoolArray lb = *BoolArray::from_array(bool_column(l));
    const BoolArray rb = *BoolArray::from_array(bool_column(r));
    for (uint64_t i = 3; i < n + 3; ++i) {
      const auto& a = l[i];
      const auto& b = r[i];
      // An empty optional does not equal false, so this branch takes known false values only. The
      // next test asks whether both optionals hold a value, not whether they are true; with false
      // already ruled out, two present values must both be true.
      if ((a == false) || (b == false)) {
        expected.push_back(false);
      } else if (a && b) {
        expected.push_back(true);
      } else {
        expected.push_back(std::nullopt);
      }
    }
    // Turns presence into a bitmap of its own: a set bit marks a row that has a value.
    auto valid_bits = [](const Bools& v) {
      Bools out;
      for (const auto& x : v) out.push_back(x.has_value());
      return BoolArray::from_array(bool_column(out))->bit_buffer();
    };
    // Validity is cut with the same range as the values, 3 up to but not including n + 3, so that
    // bit i of each describes the same row.
    const Validity lvs = Validity::from_array(BoolArray::from_bit_buffer(valid_bits(l).slice(3, n + 3)).into_array());
    const Validity rvs = Validity::from_array(BoolArray::from_bit_buffer(valid_bits(r).slice(3, n + 3)).into_array());
    const ArrayRef result = boolean_array_array(lb.bit_buffer().slice(3, n + 3), lvs, rb.bit_buffer().slice(3, n + 3),
                                                rvs, Operator::And, Nullability::Nullable, ctx)
                                .value();
    EXPECT_EQ(bools_of(result), expected) << n;
  }
}

TEST_F(Boolean, Errors) {
  const ArrayRef a = bool_column({true});
  // Both operands are proper booleans, so the operator alone causes this error.
  EXPECT_EQ(execute_boolean(a, a, Operator::Add, ctx).error().to_string(), "Other error: Not a boolean operator: +");
  EXPECT_EQ(execute_boolean(a, ConstantArray::make(Scalar::from_str("x"), 1), Operator::And, ctx).error().to_string(),
            "Other error: expected boolean scalar");
  // And over an integer passes the type check; executing it is an error, not a stop.
  EXPECT_FALSE(execute_boolean(test::column<int32_t>({1}), a, Operator::And, ctx).ok());
  // True is neutral for And, yet the integer column must not simply be handed on as the result;
  // the call has to fail.
  EXPECT_FALSE(execute_boolean(bool_constant(true, 1), test::column<int32_t>({1}), Operator::And, ctx).ok());
}

// With no rows there is nothing to compute, but the result type still takes its nullability from
// the null constant.
TEST_F(Boolean, EmptyLeftOperand) {
  const ArrayRef empty = run(bool_column({}), bool_constant(std::nullopt, 0), Operator::Or);
  EXPECT_EQ(empty.len(), 0u);
  EXPECT_EQ(empty.dtype(), DType::boolean(Nullability::Nullable));
}

}  // namespace
}  // namespace tarnel
