#include "convert/dynamic_filter.hpp"

#include <memory>
#include <mutex>
#include <utility>

#include <tarnel/array/scalar_fn/fns/dynamic/dynamic.hpp>

#include "convert/exact_types.hpp"

namespace tarnel::sql {
namespace {

std::optional<CompareOperator> compare_operator(duckdb::ExpressionType type) {
  switch (type) {
    case duckdb::ExpressionType::COMPARE_LESSTHAN: return CompareOperator::Lt;
    case duckdb::ExpressionType::COMPARE_LESSTHANOREQUALTO: return CompareOperator::Lte;
    case duckdb::ExpressionType::COMPARE_GREATERTHAN: return CompareOperator::Gt;
    case duckdb::ExpressionType::COMPARE_GREATERTHANOREQUALTO: return CompareOperator::Gte;
    default: return std::nullopt;  // a top-N bound is an order comparison
  }
}

}  // namespace

std::optional<Expression> dynamic_filter_to_expression(const duckdb::DynamicFilter& filter,
                                                       const FilterColumn& column) {
  if (!filter.filter_data || column.dtype.is_struct() || !compares_exactly(column.dtype, column.type)) {
    return std::nullopt;
  }
  duckdb::shared_ptr<duckdb::DynamicFilterData> data = filter.filter_data;
  std::optional<CompareOperator> op;
  {
    // The comparison is fixed when DuckDB plans the top-N; only its constant changes.
    const std::lock_guard<duckdb::mutex> lock(data->lock);
    if (data->filter) op = compare_operator(data->filter->comparison_type);
  }
  if (!op) return std::nullopt;
  auto rhs = std::make_shared<const Rhs>(Rhs{
      column.dtype, [data, dtype = column.dtype, type = column.type]() -> std::optional<ScalarValue> {
        const std::lock_guard<duckdb::mutex> lock(data->lock);
        if (!data->initialized || !data->filter) return std::nullopt;
        // A constant not exactly of the column's type is no bound of ours.
        std::optional<Scalar> value = scalar_from_duckdb(data->filter->constant, dtype, type);
        if (!value) return std::nullopt;
        return std::move(*value).into_value();
      }});
  // Until DuckDB knows a bound, every row may belong to the top-N.
  return dynamic_expr(DynamicComparisonExpr{*op, std::move(rhs), true}, column.expr);
}

}  // namespace tarnel::sql
