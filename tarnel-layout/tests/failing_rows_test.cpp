// The rows a filter does not keep: over values with nulls, NaNs and both
// zeros, `failing_rows(filter)` is true exactly where the filter is false or
// null, for every filter form it answers; other forms get none.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <tarnel/array/arrays/bool/bool.hpp>
#include <tarnel/array/arrays/primitive/primitive.hpp>
#include <tarnel/array/executor/execution.hpp>
#include <tarnel/array/scalar_fn/fns/between/between.hpp>
#include <tarnel/array/scalar_fn/fns/binary/binary.hpp>
#include <tarnel/array/scalar_fn/fns/is_null/is_null.hpp>
#include <tarnel/array/scalar_fn/fns/literal/literal.hpp>
#include <tarnel/array/scalar_fn/fns/not/not.hpp>
#include <tarnel/array/validity/mask_execute.hpp>
#include <tarnel/encodings/builtin_session.hpp>

#include "tarnel/layout/layouts/zoned/failing_rows.hpp"

namespace tarnel {
namespace {

Expression f64_lit(double v) { return lit(Scalar::primitive<double>(v, Nullability::NonNullable)); }

// The rows where `expression` over `values` is true (null: false), or with
// `negated`, those where it is not.
std::vector<uint64_t> true_rows(const Expression& expression, const ArrayRef& values, ExecutionCtx& ctx,
                                bool negated = false) {
  auto evaluated = expression.evaluate(values);
  EXPECT_TRUE(evaluated.ok()) << expression.to_string() << ": " << evaluated.error().to_string();
  // The failed expectation above does not stop the test, so return before the missing result is
  // dereferenced.
  if (!evaluated.ok()) return {};
  auto mask = execute_mask_nullable(*evaluated, ctx);
  EXPECT_TRUE(mask.ok()) << expression.to_string() << ": " << mask.error().to_string();
  if (!mask.ok()) return {};
  // Nulls are already false in the mask, so its complement holds the null rows as well as the
  // false ones: exactly the set that failing_rows must describe.
  const Mask rows = negated ? ~*mask : *mask;
  std::vector<uint64_t> positions;
  // rank(n) is the position of the n-th kept row, counted from zero.
  for (uint64_t n = 0; n < rows.true_count(); ++n) positions.push_back(rows.rank(n));
  return positions;
}

TEST(FailingRows, TrueExactlyWhereTheFilterIsFalseOrNull) {
  TarnelSession session = builtin_session();
  ExecutionCtx ctx(session);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<double> numbers = {-inf, -2.5, -0.0, 0.0, 1.0, 2.5, 7.0, inf, nan, -nan, 3.0, 1.0};
  // The 3.0 stored under the null at row 10 satisfies filters such as x > 1.0, so code that looked
  // at the value without its validity would give a wrong answer there.
  const ArrayRef validity =  // 3.0 is a null
      BoolArray::from_bools({true, true, true, true, true, true, true, true, true, true, false, true},
                            Validity::non_nullable())
          .into_array();
  const ArrayRef values =
      PrimitiveArray::from_values(std::span<const double>(numbers), Validity::from_array(validity)).into_array();
  const Expression x = root();
  // A comparison with this null is null for every row, so `x > null` keeps no row and its failing
  // rows must be all twelve.
  const Expression nulls = lit(Scalar::null(DType::primitive(PType::F64, Nullability::Nullable)));
  // The bounds -2.5 and 7.0 are themselves values, at rows 1 and 6, so a negated range that gets
  // its strictness wrong differs there. Literals stand on either side of a comparison, and the
  // last `or` nests an `and`, to cover swapped operands and recursion.
  const std::vector<Expression> filters = {
      gt_expr(x, f64_lit(1.0)),
      gte_expr(x, f64_lit(0.0)),
      lt_expr(x, f64_lit(-0.0)),
      lte_expr(x, f64_lit(2.5)),
      eq_expr(x, f64_lit(1.0)),
      not_eq_expr(x, f64_lit(1.0)),
      gt_expr(f64_lit(2.0), x),
      gt_expr(x, nulls),
      between(x, f64_lit(-2.5), f64_lit(7.0), BetweenOptions{}),
      between(x, f64_lit(-2.5), f64_lit(7.0), BetweenOptions{Strictness::Strict, Strictness::Strict}),
      between(x, f64_lit(0.0), nulls, BetweenOptions{}),
      and_expr(gte_expr(x, f64_lit(-1.0)), lt_expr(x, f64_lit(5.0))),
      or_expr(gte_expr(x, f64_lit(2.5)), lt_expr(x, f64_lit(-inf))),
      or_expr(and_expr(gt_expr(x, f64_lit(0.0)), lt_expr(x, f64_lit(3.0))), eq_expr(x, f64_lit(-2.5))),
      is_null(x),
      is_not_null(x),
  };
  for (const Expression& filter : filters) {
    // The expression is evaluated directly, while the expected rows come from complementing the
    // filter's own result, so the two sides are computed independently.
    const std::optional<Expression> fails = failing_rows(filter);
    ASSERT_TRUE(fails.has_value()) << filter.to_string();
    EXPECT_EQ(true_rows(*fails, values, ctx), true_rows(filter, values, ctx, true)) << filter.to_string();
  }
  // Forms it cannot answer.
  EXPECT_FALSE(failing_rows(not_expr(gt_expr(x, f64_lit(1.0)))).has_value());
  // A bare column of doubles is not a predicate, so there is nothing to negate.
  EXPECT_FALSE(failing_rows(x).has_value());
  // One operand without an answer leaves the whole conjunction without one: dropping it would miss
  // the rows that only this operand rejects.
  EXPECT_FALSE(failing_rows(and_expr(gt_expr(x, f64_lit(1.0)), not_expr(is_null(x)))).has_value());
}

}  // namespace
}  // namespace tarnel
