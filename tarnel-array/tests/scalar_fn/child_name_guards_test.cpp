// Functions without children stop when asked for a child's name.
#include <gtest/gtest.h>

#include "tarnel/array/scalar_fn/fns/is_null/is_null.hpp"
#include "tarnel/array/scalar_fn/fns/literal/literal.hpp"
#include "tarnel/array/scalar_fn/fns/root.hpp"
#include "tarnel/array/scalar_fn/fns/row_count/row_count.hpp"
#include "tarnel/testing/stops.hpp"

namespace tarnel {
namespace {

TEST(ChildNameGuards, LeafFunctionsStop) {
  // An index far from zero shows that the message reports the requested index. A leaf has no valid
  // index at all, so the calls below stop even for 0.
  EXPECT_STOPS((void)root().scalar_fn().child_name(3),
               "internal error: entered unreachable code: Root expression does not have children, got index 3");
  EXPECT_STOPS((void)lit(Scalar::from_i32(1)).scalar_fn().child_name(0), "internal error: entered unreachable code");
  EXPECT_STOPS((void)row_count_expr().scalar_fn().child_name(0),
               "internal error: entered unreachable code: RowCount has arity 0");
}

TEST(ChildNameGuards, NullTestsNameTheIndex) {
  // These functions take one argument, so index 1 is the first one past it. The two calls use
  // different indexes and must name different functions, which catches a message copied from one
  // to the other without change.
  EXPECT_STOPS((void)is_null(root()).scalar_fn().child_name(1),
               "internal error: entered unreachable code: Invalid child index 1 for IsNull expression");
  EXPECT_STOPS((void)is_not_null(root()).scalar_fn().child_name(2),
               "internal error: entered unreachable code: Invalid child index 2 for IsNotNull expression");
}

}  // namespace
}  // namespace tarnel
