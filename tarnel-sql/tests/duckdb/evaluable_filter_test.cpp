// A converted filter that our kernels cannot evaluate stays with DuckDB:
// the test the scan's push-down makes of each filter it would take.

#include <gtest/gtest.h>

#include <tarnel/array/scalar_fn/fns/binary/binary.hpp>
#include <tarnel/array/scalar_fn/fns/fill_null/fill_null.hpp>
#include <tarnel/array/scalar_fn/fns/get_item/get_item.hpp>
#include <tarnel/array/scalar_fn/fns/is_null/is_null.hpp>
#include <tarnel/array/scalar_fn/fns/literal/literal.hpp>
#include <tarnel/array/scalar_fn/fns/root.hpp>
#include <tarnel/encodings/builtin_session.hpp>

#include "convert/evaluable_filter.hpp"

namespace tarnel::sql {
namespace {

TEST(EvaluableFilter, OnlyBooleanFiltersOurKernelsEvaluateAreTaken) {
  const TarnelSession session = builtin_session();
  const DType i32 = DType::primitive(PType::I32, Nullability::Nullable);
  // Beside columns of the Null type, which has no zero (of another writer's files).
  const DType nothing = DType::struct_(StructFields::from_pairs({{FieldName("n"), DType::null()}}), Nullability::Nullable);
  const DType table = DType::struct_(StructFields::from_pairs({{FieldName("a"), i32},
                                                               {FieldName("b"), i32},
                                                               {FieldName("s"), DType::utf8(Nullability::Nullable)},
                                                               {FieldName("z"), DType::null()},
                                                               {FieldName("w"), nothing}}),
                                     Nullability::NonNullable);
  const Expression a = get_item(FieldName("a"), root());
  const Expression b = get_item(FieldName("b"), root());
  const Expression s = get_item(FieldName("s"), root());
  const struct {
    const char* name;
    Expression filter;
    bool taken;
  } cases[] = {
      {"a comparison", binary_expr(Operator::Gt, a, lit(Scalar::from_i32(3))), true},
      {"a constant fill", binary_expr(Operator::Eq, fill_null(a, lit(Scalar::from_i32(0))), b), true},
      // The fill-null takes a constant fill only, and no kernel fills text.
      {"a column's fill", binary_expr(Operator::Eq, fill_null(a, b), lit(Scalar::from_i32(1))), false},
      {"a text fill", binary_expr(Operator::Eq, fill_null(s, lit(Scalar::from_str("x"))), lit(Scalar::from_str("x"))),
       false},
      {"not a boolean", a, false},
      {"no such column", binary_expr(Operator::Gt, get_item(FieldName("y"), root()), lit(Scalar::from_i32(3))), false},
      {"a column of the Null type", is_null(get_item(FieldName("z"), root())), true},
      {"a struct of one", is_null(get_item(FieldName("n"), get_item(FieldName("w"), root()))), true},
  };
  for (const auto& c : cases) EXPECT_EQ(evaluates_over(c.filter, table, session), c.taken) << c.name;
}

}  // namespace
}  // namespace tarnel::sql
