// "tarnel.array": a leaf holding an array, never equal to another leaf, whose
// validity is a leaf over the held array's validity.
#include <gtest/gtest.h>

#include "scalar_fn/fns/binary/binary_test_util.hpp"
#include "tarnel/array/executor/execution.hpp"
#include "tarnel/array/scalar_fn/fns/array/array_fn.hpp"
#include "tarnel/array/session/array_library_session.hpp"
#include "tarnel/testing/stops.hpp"
#include "tarnel/utils/debug.hpp"

namespace tarnel {
namespace {

using test::Bools;

TEST(ArrayFn, LeafEvaluatesToItsArray) {
  // The null in the middle lets the dtype check below cover nullability as well.
  const ArrayRef held = test::column<int32_t>({1, std::nullopt, 3});
  const Expression leaf = array_expr(held);
  EXPECT_EQ(leaf.nchildren(), 0u);
  // The scope type is null here, which has no bearing on the answer: the leaf takes its type from
  // the array it holds.
  EXPECT_EQ(leaf.return_dtype(DType::null()).value(), held.dtype());
  ExecutionCtx ctx(array_library_session());
  // A leaf has no children to pass, so the row count of 3 is given separately and matches the held
  // array's length.
  auto out = leaf.scalar_fn().execute(ExecutionArgs({}, 3), ctx);
  ASSERT_TRUE(out.ok()) << out.error();
  // Pointer identity, not equal contents: execution hands back the held array without copying it.
  EXPECT_TRUE(out->ptr_eq(held));
  EXPECT_EQ(leaf.to_string(), "tarnel.primitive");
  EXPECT_NE(to_debug_string(leaf.scalar_fn()).find("options: FakeEq(Array"), std::string::npos)
      << to_debug_string(leaf.scalar_fn());
  EXPECT_STOPS((void)leaf.scalar_fn().child_name(0), "not yet implemented");
}

TEST(ArrayFn, NeverEqualNotEvenToItself) {
  const ScalarFnRef f = make_scalar_fn<ArrayFn>(ArrayFnOptions{test::column<int32_t>({1})});
  // Even a copy with the same options compares unequal, so equality cannot be used to find or
  // merge such leaves.
  const ScalarFnRef copy = f;
  EXPECT_FALSE(f == copy);
  EXPECT_FALSE(array_expr(test::column<int32_t>({1})) == array_expr(test::column<int32_t>({1})));
  EXPECT_TRUE(f.is_null_sensitive());
  EXPECT_TRUE(f.is_fallible());
}

TEST(ArrayFn, ValidityIsALeafOverTheHeldValidity) {
  struct Case {
    const char* name;
    ArrayRef held;
    Bools expected;
  };
  // The three rows cover validity that is true throughout, false throughout, and mixed by row.
  const Case cases[] = {
      {"non-nullable", test::column<int32_t>({1, 2}), {true, true}},
      {"all null", ConstantArray::make(Scalar::null(DType::primitive(PType::I32, Nullability::Nullable)), 2),
       {false, false}},
      {"some null", test::column<int32_t>({std::nullopt, 2}), {false, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The result wraps an optional expression, so success and presence are asserted separately
    // before it is opened.
    auto valid = array_expr(c.held).scalar_fn().validity(array_expr(c.held));
    ASSERT_TRUE(valid.ok()) << valid.error();
    ASSERT_TRUE(valid->has_value());
    ASSERT_TRUE((*valid)->scalar_fn().is<ArrayFn>());
    // The validity leaf holds a boolean array of its own, which is read directly from its options
    // without executing the expression.
    EXPECT_EQ(test::bools_of((*valid)->scalar_fn().options<ArrayFn>().array), c.expected);
  }
}

}  // namespace
}  // namespace tarnel
