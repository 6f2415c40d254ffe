// The validity of a lazy function array comes from its validity expression
// over the children (constants as literals, other children as array leaves).
#include <gtest/gtest.h>

#include "scalar_fn/fns/binary/binary_test_util.hpp"
#include "tarnel/array/arrays/scalar_fn/scalar_fn_validity.hpp"
#include "tarnel/array/executor/execution.hpp"
#include "tarnel/array/scalar_fn/fns/array/array_fn.hpp"
#include "tarnel/array/scalar_fn/fns/binary/binary.hpp"
#include "tarnel/array/scalar_fn/fns/is_null/is_null.hpp"
#include "tarnel/array/scalar_fn/fns/literal/literal.hpp"
#include "tarnel/array/scalar_fn/fns/root.hpp"
#include "tarnel/array/scalar_fn/fns/zip/zip.hpp"
#include "tarnel/array/session/array_library_session.hpp"

namespace tarnel {
namespace {

using test::Bools;

// Checks where the validity of a lazy function array comes from: its type when the result is
// non-nullable, and otherwise the function's validity expression over the children. This helper
// asks an array for its validity and turns it into one flag per row, which the table of cases
// compares with the expected nulls. The last test passes expressions straight to the evaluator to
// cover the leaves and the root.
Bools validity_rows(const ArrayRef& array) {
  auto validity = array.validity();
  EXPECT_TRUE(validity.ok()) << validity.error();
  if (!validity.ok()) return {};
  return test::bools_of(validity->to_array(array.len()));
}

TEST(ScalarFnValidity, NonNullableResultNeedsNoEvaluation) {
  const ArrayRef lhs = test::column<int32_t>({1, 2});
  const ArrayRef eq = ScalarFnArray::try_new(make_scalar_fn<BinaryFn>(BinaryOpts{Operator::Eq}), {lhs, lhs}).value();
  EXPECT_EQ(eq.validity()->kind(), Validity::Kind::NonNullable);
}

TEST(ScalarFnValidity, ComesFromTheValidityExpression) {
  const ArrayRef with_nulls = test::column<int32_t>({1, std::nullopt, 3});
  const ArrayRef null_constant =
      ConstantArray::make(Scalar::null(DType::primitive(PType::I32, Nullability::Nullable)), 3);
  struct Case {
    const char* name;
    ScalarFnRef function;
    std::vector<ArrayRef> children;
    Bools expected;
  };
  // Comparing with null gives null, so the null constant clears all three rows. In the zip case
  // the mask {false, true, true} picks 7, null and 3, hence true, false, true.
  const Case cases[] = {
      {"own rule over an array", make_scalar_fn<BinaryFn>(BinaryOpts{Operator::Eq}), {with_nulls, with_nulls}, {true, false, true}},
      {"own rule over a null constant", make_scalar_fn<BinaryFn>(BinaryOpts{Operator::Eq}), {with_nulls, null_constant},
       {false, false, false}},
      // Zip has no rule of its own: the validity of its values.
      {"is_not_null of the values", make_scalar_fn<ZipFn>(),
       {with_nulls, test::column<int32_t>({7, 8, 9}), test::bool_column({false, true, true})},
       {true, false, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ArrayRef array = ScalarFnArray::try_new(c.function, c.children).value();
    EXPECT_EQ(validity_rows(array), c.expected);
  }
}

TEST(ScalarFnValidity, ExpressionLeavesAndTheRoot) {
  ExecutionCtx ctx(array_library_session());
  // A literal has no length of its own, so the row count has to be passed in; here it becomes a
  // constant of 7 rows.
  auto literal = execute_validity_expression(lit(Scalar::from_bool(true)), 7, ctx);
  ASSERT_TRUE(literal.ok()) << literal.error();
  EXPECT_EQ(literal->len(), 7u);
  EXPECT_EQ(as_constant(*literal), Scalar::from_bool(true));
  // The root stands for an input that is bound later, and validity evaluation has none to give it.
  EXPECT_EQ(execute_validity_expression(is_not_null(root()), 3, ctx).error().to_string(),
            "Other error: Root expression cannot be executed in validity context");
  const ArrayRef held = test::column<int32_t>({1, std::nullopt});
  auto leaf = execute_validity_expression(array_expr(held), 2, ctx);
  ASSERT_TRUE(leaf.ok()) << leaf.error();
  // An array leaf comes back as the same array, without a copy.
  EXPECT_TRUE(leaf->ptr_eq(held));
}

}  // namespace
}  // namespace tarnel
