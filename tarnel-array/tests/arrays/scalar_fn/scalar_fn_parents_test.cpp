// Selections below function arrays, and masked parents folded into their
// canonical children: the rewritten shapes and the values they compute.
#include <gtest/gtest.h>

#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/filter/filter.hpp"
#include "tarnel/array/arrays/masked/masked.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/arrays/scalar_fn/scalar_fn_array.hpp"
#include "tarnel/array/executor/execute.hpp"
#include "tarnel/array/scalar_fn/fns/binary/binary.hpp"
#include "tarnel/array/session/array_library_session.hpp"
#include "tarnel/mask/mask.hpp"
#include "tarnel/testing/library_ctx.hpp"

namespace tarnel {
namespace {

// Checks how selections and masks move through lazy arrays: a slice goes into each argument of a
// function, a filter goes below only when one argument varies, and a mask folds into the validity
// of its canonical child. The helpers build small inputs, the operation under test rewrites them,
// and rows() executes the outcome to compare values. Shape and values are checked separately,
// since a wrong rewrite could keep one and lose the other.
ArrayRef ints(std::vector<int32_t> values) {
  return PrimitiveArray::from_values<int32_t>(values, Validity::non_nullable()).array();
}

// Uses the plain constructor, which does not optimize, so the function array is still there for
// the selection to act on.
ArrayRef eq(ArrayRef lhs, ArrayRef rhs) {
  return tarnel_expect(ScalarFnArray::try_new(binary_fn(Operator::Eq), {std::move(lhs), std::move(rhs)}), "eq");
}

Validity validity_of(std::initializer_list<bool> valid) {
  return Validity::from_array(BoolArray::from_bools(valid, Validity::non_nullable()).into_array());
}

// Executes to canonical form and prints each row, so that nulls and values can be compared in one
// list.
std::vector<std::string> rows(const ArrayRef& a) {
  ExecutionCtx ctx(array_library_session());
  const ArrayRef canonical = tarnel_expect(execute_until_canonical(a, ctx), "execute");
  std::vector<std::string> out;
  for (uint64_t i = 0; i < canonical.len(); ++i) out.push_back(canonical.scalar_at(i, test::LibraryCtx())->to_string());
  return out;
}

TEST(ScalarFnParents, SliceMovesIntoEveryArgument) {
  const ArrayRef f = eq(ints({1, 2, 3, 4, 5, 6}), ints({1, 0, 3, 0, 5, 0}));
  // The end is exclusive: rows 2 to 4 hold 3, 4, 5 against 3, 0, 5, which gives true, false, true.
  const ArrayRef sliced = *f.slice(2, 5);
  ASSERT_TRUE(sliced.is<ScalarFn>());
  EXPECT_EQ(sliced.len(), 3u);
  for (const ArrayRef& argument : sliced.slots()) EXPECT_EQ(argument.len(), 3u);
  EXPECT_EQ(rows(sliced), (std::vector<std::string>{"true", "false", "true"}));
}

TEST(ScalarFnParents, FilterMovesBelowOnlyWithOneVaryingArgument) {
  // Keeps rows 0 and 3 of 4.
  const Mask mask = Mask::from_indices(4, {0, 3});
  const ArrayRef with_constant = eq(ints({7, 1, 7, 7}), ConstantArray::make(Scalar::from_i32(7), 4));
  const ArrayRef filtered = *with_constant.filter(mask);
  ASSERT_TRUE(filtered.is<ScalarFn>());
  // The constant is only shortened to the 2 kept rows and not expanded, so just one column has to
  // be filtered.
  ASSERT_TRUE(filtered.slots()[1].is<Constant>());
  EXPECT_EQ(filtered.slots()[1].len(), 2u);
  EXPECT_EQ(rows(filtered), (std::vector<std::string>{"true", "true"}));

  // With two varying columns the filter would have to run twice, so it stays above the function.
  // Rows 0 and 3 compare 7 with 7 and 7 with 0.
  const ArrayRef two_columns = eq(ints({7, 1, 7, 7}), ints({7, 1, 0, 0}));
  const ArrayRef kept = *two_columns.filter(mask);
  EXPECT_TRUE(kept.is<Filter>());
  EXPECT_EQ(rows(kept), (std::vector<std::string>{"true", "false"}));
}

TEST(MaskedFolds, CanonicalChildTakesTheMaskIntoItsValidity) {
  struct Case {
    const char* name;
    ArrayRef child;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"primitive", ints({1, 2, 3}), {"null", "2i32", "3i32"}},
      {"bool", BoolArray::from_bools({true, false, true}, Validity::non_nullable()).into_array(),
       {"null", "false", "true"}},
  };
  ExecutionCtx ctx(array_library_session());
  for (const Case& c : cases) {
    // Row 0 is masked out, so its value must read as null while the other two stay.
    const ArrayRef masked =
        tarnel_expect(MaskedArray::try_new(c.child, validity_of({false, true, true}), ctx), "masked");
    const ArrayRef folded = tarnel_expect(masked.optimized(), "optimize");
    EXPECT_EQ(folded.encoding_id(), c.child.encoding_id()) << c.name;
    // The children are non-nullable, so folding in a mask also has to change the type.
    EXPECT_TRUE(folded.dtype().is_nullable()) << c.name;
    EXPECT_EQ(rows(folded), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace tarnel
