// "tarnel.not": its type rule, its three execution paths (constant, boolean
// array, other encodings stepped and negated again) and its text form.
#include <gtest/gtest.h>

#include "scalar_fn/fns/binary/binary_test_util.hpp"
#include "tarnel/array/arrays/chunked/chunked.hpp"
#include "tarnel/array/arrays/dict/dict.hpp"
#include "tarnel/array/arrays/scalar_fn/scalar_fn_array.hpp"
#include "tarnel/array/executor/execute.hpp"
#include "tarnel/array/executor/execution.hpp"
#include "tarnel/array/expr/expression.hpp"
#include "tarnel/array/scalar_fn/fns/get_item/get_item.hpp"
#include "tarnel/array/scalar_fn/fns/not/not.hpp"
#include "tarnel/array/scalar_fn/fns/root.hpp"
#include "tarnel/array/session/array_library_session.hpp"
#include "tarnel/testing/stops.hpp"

namespace tarnel {
namespace {

using test::Bools;

// Calls the function's execute once, with no lazy node around it, so the tests that use it see
// what a single call returns. ExecutionArgs carries the row count beside the children, and it must
// be the length of the input.
TarnelResult<ArrayRef> run_not(const ArrayRef& input) {
  ExecutionCtx ctx(array_library_session());
  return make_scalar_fn<NotFn>().execute(ExecutionArgs({input}, input.len()), ctx);
}

TEST(NotFn, TypeRuleKeepsNullabilityAndRefusesOtherTypes) {
  const ScalarFnRef f = make_scalar_fn<NotFn>();
  // Each pass feeds one nullability in and expects the same one back: boolean stays boolean, and
  // nullable boolean stays nullable.
  for (Nullability n : {Nullability::NonNullable, Nullability::Nullable}) {
    const DType arg[] = {DType::boolean(n)};
    EXPECT_EQ(f.return_dtype(arg).value(), DType::boolean(n));
  }
  // The refusal comes from not_array itself, while the lazy node is being built, so an i32 column
  // never gets as far as execution.
  auto refused = not_array(test::column<int32_t>({1, 2}));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().to_string(), "Other error: Not expression expects a boolean child, got: i32");
  // Not has one child, so index 0 is the only valid one. Asking for index 1 is a programming error
  // and stops the process instead of returning an error value.
  EXPECT_STOPS((void)f.child_name(1), "internal error: entered unreachable code: Invalid child index 1 for Not expression");
  EXPECT_EQ(f.child_name(0).as_str(), "input");
  EXPECT_FALSE(f.is_null_sensitive());
  EXPECT_FALSE(f.is_fallible());
}

TEST(NotFn, ConstantsFoldOnTheScalar) {
  struct Case {
    const char* name;
    ArrayRef input;
    Scalar expected;
  };
  // The three inputs cover the whole truth table with null: true gives false, false gives true,
  // and null stays null. The expected scalars also carry the nullability of their inputs.
  const Case cases[] = {
      {"true", test::bool_constant(true, 5), Scalar::boolean(false, Nullability::NonNullable)},
      {"nullable false", test::bool_constant(false, 5, Nullability::Nullable), Scalar::boolean(true, Nullability::Nullable)},
      {"null", test::bool_constant(std::nullopt, 5), Scalar::null(DType::boolean(Nullability::Nullable))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto negated = run_not(c.input);
    ASSERT_TRUE(negated.ok()) << negated.error();
    ASSERT_EQ(negated->len(), 5u);
    // The result must still be recognised as a constant. Five equal rows written out as bits would
    // hold the right values and yet fail here if they were not seen as one scalar.
    const std::optional<Scalar> value = as_constant(*negated);
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(*value, c.expected);
    // The type is compared on its own, so a result that gained or lost nullability fails whatever
    // scalar equality takes into account.
    EXPECT_EQ(value->dtype(), c.expected.dtype());
  }
}

TEST(NotFn, BooleanArrayFlipsEveryBitAndKeepsItsValidity) {
  // The null sits between valid rows, so the test sees both the flipped values and the position of
  // the null: true, null, false, true must become false, null, true, false.
  const ArrayRef input = test::bool_column({true, std::nullopt, false, true});
  auto negated = run_not(input);
  ASSERT_TRUE(negated.ok()) << negated.error();
  const BoolArray bools = *BoolArray::from_array(*negated);
  EXPECT_EQ(test::bools_of(*negated), (Bools{false, std::nullopt, true, false}));
  // The bit under the null row (false) is flipped as well.
  EXPECT_TRUE(bools.value(1));
  EXPECT_EQ(negated->dtype(), input.dtype());
  // Compares identity, not contents: the result has to share the validity array of its input. A
  // rebuilt copy with equal bits would fail.
  EXPECT_TRUE(bools.validity().array().ptr_eq(input.validity()->array()));
}

TEST(NotFn, OtherEncodingsAreSteppedAndNegatedAgain) {
  const ArrayRef values = test::bool_column({true, false});
  // The codes 1, 0, 0, 1, 1 pick from {true, false}, so the column reads false, true, true, false,
  // false, and its negation is true, false, false, true, true.
  const ArrayRef dict = DictArray::try_new(test::column<uint8_t>({1, 0, 0, 1, 1}), values).value();
  const ArrayRef chunked =
      ChunkedArray::try_new({test::bool_column({true, false}), test::bool_column({false})}, values.dtype()).value();
  struct Case {
    const char* name;
    ArrayRef input;
    Bools expected;
  };
  const Case cases[] = {
      {"dictionary", dict, {true, false, false, true, true}},
      {"chunked", chunked, {false, true, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // These inputs go through a lazy node and the executor, not run_not, because a single call
    // need not finish the work for an encoding that has to be stepped first. The executor repeats
    // until the result is canonical.
    auto lazy = not_array(c.input);
    ASSERT_TRUE(lazy.ok()) << lazy.error();
    ExecutionCtx ctx(array_library_session());
    auto result = execute_until_canonical(*lazy, ctx);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(test::bools_of(*result), c.expected);
  }
}

TEST(NotFn, PrintsInTheGenericForm) {
  // An expression prints its child between the parentheses, while the bare function in the next
  // check has no child to print and leaves them empty.
  EXPECT_EQ(not_expr(get_item("flag", root())).to_string(), "tarnel.not($.flag)");
  EXPECT_EQ(make_scalar_fn<NotFn>().to_string(), "tarnel.not()");
}

}  // namespace
}  // namespace tarnel
