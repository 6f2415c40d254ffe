// A filter's boolean CASEs as And and Or: the rewritten filter keeps the
// same rows as the CASE on a table with nulls in every column, and leaves a
// CASE where a branch could fail on rows the CASE does not give it.
#include <gtest/gtest.h>

#include "../scalar_fn/fns/binary/binary_test_util.hpp"
#include "tarnel/array/arrays/struct/struct.hpp"
#include "tarnel/array/executor/execute.hpp"
#include "tarnel/array/expr/boolean_cases.hpp"
#include "tarnel/array/expr/visit.hpp"
#include "tarnel/array/scalar_fn/fns/binary/binary.hpp"
#include "tarnel/array/scalar_fn/fns/case_when/case_when.hpp"
#include "tarnel/array/scalar_fn/fns/get_item/get_item.hpp"
#include "tarnel/array/scalar_fn/fns/is_null/is_null.hpp"
#include "tarnel/array/scalar_fn/fns/literal/literal.hpp"
#include "tarnel/array/scalar_fn/fns/not/not.hpp"
#include "tarnel/array/session/array_library_session.hpp"
#include "tarnel/array/validity/mask_execute.hpp"

namespace tarnel {
namespace {

Expression col(const char* name) { return get_item(FieldName(name), root()); }
Expression i32(int32_t v) { return lit(Scalar::from_i32(v)); }
Expression boolean(bool v) { return lit(Scalar::boolean(v, Nullability::NonNullable)); }
// A null literal needs a type of its own, here a nullable boolean, so that it can stand as a
// branch next to boolean ones.
Expression null_bool() { return lit(Scalar::null(DType::boolean(Nullability::Nullable))); }
Expression null_i32() { return lit(Scalar::null(DType::primitive(PType::I32, Nullability::Nullable))); }
// Without `otherwise` the CASE has no ELSE, and rows that miss the condition get null.
Expression case1(Expression when, Expression then, std::optional<Expression> otherwise) {
  std::vector<std::pair<Expression, Expression>> pairs;
  pairs.emplace_back(std::move(when), std::move(then));
  return nested_case_when(std::move(pairs), std::move(otherwise));
}

// Every combination of a null, a small and a large value of x and y, and
// of b null, true and false.
ArrayRef table() {
  // Three values each for x, y and b give 27 rows, with x changing slowest and b fastest. The row
  // with x = 9, y = 1 and b = true is number 2 * 9 + 1 * 3 + 1 = 22.
  std::vector<std::optional<int32_t>> x, y;
  test::Bools b;
  // The values 1 and 9 lie on either side of the 5 that the filters compare with, so each
  // comparison is null, false and true somewhere in the table.
  const std::optional<int32_t> values[] = {std::nullopt, 1, 9};
  const std::optional<bool> flags[] = {std::nullopt, true, false};
  for (const auto& vx : values) {
    for (const auto& vy : values) {
      for (const auto& vb : flags) {
        x.push_back(vx);
        y.push_back(vy);
        b.push_back(vb);
      }
    }
  }
  return StructArray::new_unchecked(FieldNames{"x", "y", "b"},
                                    {test::column<int32_t>(x), test::column<int32_t>(y), test::bool_column(b)},
                                    x.size(), Validity::non_nullable())
      .value();
}

// Returns the row numbers a filter keeps, in ascending order. A filter drops a row on null as it
// does on false, so two filters that differ only in that count as equal here.
std::vector<uint64_t> rows_kept(const Expression& filter, const ArrayRef& rows) {
  ExecutionCtx ctx(array_library_session());
  const Mask mask = execute_mask_nullable(filter.evaluate(rows).value(), ctx).value();
  std::vector<uint64_t> kept;
  // rank(n) gives the position of the n-th set bit, counted from 0, so n has to stay below
  // true_count().
  for (uint64_t n = 0; n < mask.true_count(); ++n) kept.push_back(mask.rank(n));
  return kept;
}

// Looks at nested nodes too, so a CASE under a NOT or inside an Or is found. The result of the
// visit can be dropped because the callback never returns an error.
bool holds_a_case(const Expression& e) {
  bool found = false;
  (void)e.visit([&](const Expression& node) -> TarnelResult<TraversalOrder> {
    found |= node.scalar_fn().is<CaseWhenFn>();
    return TraversalOrder::Continue;
  });
  return found;
}

TEST(BooleanCasesAsLogic, KeepTheRowsOfTheCase) {
  const ArrayRef rows = table();
  const DType scope = rows.dtype();
  const Expression x_big = gt_expr(col("x"), i32(5));
  const Expression y_big = gt_expr(col("y"), i32(5));
  struct Case {
    const char* name;
    Expression filter;
    // True where the rewrite has to leave a CASE in the filter.
    bool case_left;
  };
  // The NOT cases turn on null against false. At the top of a filter both drop the row, so null
  // may be treated as false, but NOT false keeps a row while NOT null drops it. In the overflow
  // case, x = 1 gives 2147483641, which fits an int32, and x = 9 gives 2147483649, which is past
  // the maximum of 2147483647.
  const Case cases[] = {
      {"THEN false", case1(x_big, boolean(false), y_big), false},
      {"THEN true", case1(x_big, boolean(true), y_big), false},
      {"ELSE false", case1(x_big, y_big, boolean(false)), false},
      {"ELSE true", case1(x_big, y_big, boolean(true)), false},
      {"THEN null", case1(x_big, null_bool(), y_big), false},
      {"no ELSE", case1(x_big, y_big, std::nullopt), false},
      {"a null condition", case1(col("b"), boolean(false), y_big), false},
      {"under NOT, THEN false", not_expr(case1(x_big, boolean(false), y_big)), false},
      {"under NOT, THEN null", not_expr(case1(x_big, null_bool(), y_big)), true},
      {"under NOT, no ELSE", not_expr(case1(x_big, y_big, std::nullopt)), true},
      {"in an Or", or_expr(case1(col("b"), y_big, std::nullopt), x_big), false},
      {"nested in the ELSE",
       case1(x_big, boolean(false), case1(y_big, boolean(true), col("b"))), false},
      {"IS NULL of a CASE with a null THEN", is_null(case1(col("b"), null_i32(), col("y"))), false},
      {"IS NOT NULL of a CASE without ELSE", is_not_null(case1(col("b"), col("x"), std::nullopt)), false},
      {"IS NULL of a CASE of values", is_null(case1(col("b"), col("x"), col("y"))), true},
      // x + 2147483640 overflows where x is 9, a row the CASE gives THEN.
      {"a branch that may fail",
       case1(x_big, boolean(false), gt_expr(binary_expr(Operator::Add, col("x"), i32(2147483640)), i32(0))), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Expression optimized = c.filter.optimize(scope).value();
    // An empty optional means that nothing was rewritten, and the optimized filter is then used as
    // it is. The second optimize simplifies the And and Or expressions that the rewrite brings in.
    const Expression logic = boolean_cases_as_logic(optimized, scope).value().value_or(optimized).optimize(scope).value();
    SCOPED_TRACE(logic.to_string());
    EXPECT_EQ(holds_a_case(logic), c.case_left);
    // The comparison is with the filter as written, before the first optimize, so a change of rows
    // in either optimize or in the rewrite would show.
    EXPECT_EQ(rows_kept(logic, rows), rows_kept(c.filter, rows));
  }
}

}  // namespace
}  // namespace tarnel
