// The row-count placeholder and its substitution in lazy arrays.
#include <gtest/gtest.h>

#include "../binary/binary_test_util.hpp"
#include "tarnel/array/arrays/scalar_fn/scalar_fn_array.hpp"
#include "tarnel/array/arrays/struct/struct.hpp"
#include "tarnel/array/canonical/canonical.hpp"
#include "tarnel/array/executor/execute.hpp"
#include "tarnel/array/scalar_fn/fns/binary/binary.hpp"
#include "tarnel/array/scalar_fn/fns/literal/literal.hpp"
#include "tarnel/array/scalar_fn/fns/row_count/row_count.hpp"
#include "tarnel/array/session/array_library_session.hpp"

namespace tarnel {
namespace {

const DType kU64 = DType::primitive(PType::U64, Nullability::NonNullable);

// null_count = row_count() over a scope of `rows` rows, lazily.
ArrayRef all_null_test(const ArrayRef& null_count) {
  // The root is the null_count column itself, so the tree compares each count with the
  // placeholder. Evaluating only builds lazy nodes, which is why value() succeeds here although
  // executing the tree would fail.
  return eq_expr(root(), row_count_expr()).evaluate(null_count).value();
}

// Returns the result unopened, so that tests can look at the error of a tree that still holds its
// placeholder.
TarnelResult<ArrayRef> execute(ArrayRef array) {
  ExecutionCtx ctx(array_library_session());
  return execute_until_canonical(std::move(array), ctx);
}

TEST(RowCount, IsAU64PlaceholderWithoutEvaluation) {
  const Expression placeholder = row_count_expr();
  EXPECT_EQ(placeholder.to_string(), "row_count()");
  // The scope is a nullable utf8 column, yet the type is a non-nullable u64: the placeholder takes
  // nothing from its scope.
  EXPECT_EQ(placeholder.return_dtype(DType::utf8(Nullability::Nullable)).value(), kU64);
  const char* const kMessage = "Other error: RowCount must be substituted before evaluation";
  ExecutionCtx ctx(array_library_session());
  // The direct call and the execution of a whole tree below must give the same message, so the
  // error of the placeholder reaches the caller without added context.
  EXPECT_EQ(placeholder.scalar_fn().execute(ExecutionArgs({}, 3), ctx).error().to_string(), kMessage);
  const ArrayRef lazy = all_null_test(test::column<uint64_t>({3, 0}));
  EXPECT_EQ(execute(lazy).error().to_string(), kMessage);
}

TEST(RowCount, SubstitutionMakesTheTreeExecutable) {
  const ArrayRef lazy = all_null_test(test::column<uint64_t>({3, 0, 2}));
  ASSERT_TRUE(contains_row_count(lazy));
  // new_u64 takes the value first and the length second: here the count 3, repeated for the 3 rows
  // of the scope.
  const ArrayRef substituted = substitute_row_count(lazy, ConstantArray::new_u64(3, 3)).value();
  EXPECT_FALSE(contains_row_count(substituted));
  // The counts 3, 0 and 2 are each compared with 3, so only the first row is true.
  EXPECT_EQ(test::bools_of(execute(substituted).value()), (test::Bools{true, false, false}));
}

TEST(RowCount, TheReplacementMustMatchLengthAndTypeExactly) {
  const ArrayRef lazy = all_null_test(test::column<uint64_t>({1, 2}));
  // The value 2 would be the right count, but the constant is 3 rows long in a scope of 2. The
  // length is checked, not the value.
  EXPECT_EQ(substitute_row_count(lazy, ConstantArray::new_u64(2, 3)).error().to_string(),
            "Other error: RowCount replacement length 3 does not match scope length 2");
  // Length and value both fit here, and only the nullability differs. That is enough for a
  // refusal: the replacement is not cast to the type of the placeholder.
  const ArrayRef nullable = ConstantArray::make(Scalar::primitive<uint64_t>(2, Nullability::Nullable), 2);
  EXPECT_EQ(substitute_row_count(lazy, nullable).error().to_string(),
            "Other error: RowCount replacement dtype u64? does not match scope dtype u64");
}

TEST(RowCount, OnlyScalarFunctionNodesAreSearched) {
  // A function node without children, of another function: left as it is.
  const ArrayRef literal =
      ScalarFnArray::try_new_with_len(lit(Scalar::from_i32(1)).scalar_fn(), {}, 2).value();
  EXPECT_FALSE(contains_row_count(literal));
  // An unchanged tree comes back as the same array, not as an equal copy, so a caller can tell by
  // identity that nothing was replaced.
  EXPECT_TRUE(substitute_row_count(literal, ConstantArray::new_u64(2, 2))->ptr_eq(literal));
  // A placeholder below a struct is out of reach.
  const ArrayRef placeholder = ScalarFnArray::try_new_with_len(row_count_expr().scalar_fn(), {}, 2).value();
  // The struct's only field is a bare placeholder node, so a search that went into struct fields
  // would find it at once.
  const ArrayRef wrapped =
      StructArray::new_unchecked(FieldNames{"n"}, {placeholder}, 2, Validity::non_nullable()).value();
  EXPECT_FALSE(contains_row_count(wrapped));
  // Substitution stops where the search stops: the placeholder stays inside the struct, and the
  // call still succeeds.
  EXPECT_TRUE(substitute_row_count(wrapped, ConstantArray::new_u64(2, 2))->ptr_eq(wrapped));
}

}  // namespace
}  // namespace tarnel
