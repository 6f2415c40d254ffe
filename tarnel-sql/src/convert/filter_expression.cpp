#include "convert/filter_expression.hpp"

#include <duckdb/planner/expression/bound_between_expression.hpp>
#include <duckdb/planner/expression/bound_comparison_expression.hpp>
#include <duckdb/planner/expression/bound_conjunction_expression.hpp>
#include <duckdb/planner/expression/bound_constant_expression.hpp>
#include <duckdb/planner/expression/bound_function_expression.hpp>
#include <duckdb/planner/expression/bound_operator_expression.hpp>
#include <duckdb/planner/expression_iterator.hpp>

#include <set>

#include <tarnel/array/scalar_fn/fns/binary/binary.hpp>
#include <tarnel/array/scalar_fn/fns/get_item/get_item.hpp>
#include <tarnel/array/scalar_fn/fns/is_null/is_null.hpp>
#include <tarnel/array/scalar_fn/fns/literal/literal.hpp>

#include "convert/exact_types.hpp"
#include "convert/like_filter.hpp"

namespace tarnel::sql {
namespace {

using duckdb::ExpressionClass;
using duckdb::ExpressionType;

class Converter {
 public:
  explicit Converter(const ColumnLookup& column_of) : column_of_(column_of) {}

  // A column, or a field of one (at any depth), that compares exactly.
  std::optional<FilterColumn> column(const duckdb::Expression& expr) const {
    std::optional<FilterColumn> found = any_column(expr);
    if (!found || !compares_exactly(found->dtype, found->type)) return std::nullopt;
    return found;
  }

  std::optional<Expression> convert(const duckdb::Expression& expr) const {
    switch (expr.GetExpressionClass()) {
      case ExpressionClass::BOUND_CONJUNCTION: return conjunction(expr.Cast<duckdb::BoundConjunctionExpression>());
      case ExpressionClass::BOUND_COMPARISON: return comparison(expr.Cast<duckdb::BoundComparisonExpression>());
      case ExpressionClass::BOUND_BETWEEN: return between(expr.Cast<duckdb::BoundBetweenExpression>());
      case ExpressionClass::BOUND_OPERATOR: return operator_(expr.Cast<duckdb::BoundOperatorExpression>());
      case ExpressionClass::BOUND_COLUMN_REF: {
        std::optional<FilterColumn> flag = column(expr);
        if (!flag || !flag->dtype.is_boolean()) return std::nullopt;
        return flag->expr;
      }
      case ExpressionClass::BOUND_FUNCTION: {
        if (std::optional<FilterColumn> flag = column(expr); flag && flag->dtype.is_boolean()) return flag->expr;
        return like_filter_to_expression(expr, [this](const duckdb::Expression& strings) -> std::optional<Expression> {
          std::optional<FilterColumn> found = column(strings);
          if (!found || !found->dtype.is_utf8()) return std::nullopt;
          return found->expr;
        });
      }
      default: return std::nullopt;
    }
  }

 private:
  std::optional<FilterColumn> any_column(const duckdb::Expression& expr) const {
    if (expr.GetExpressionClass() == ExpressionClass::BOUND_COLUMN_REF) {
      return column_of_(expr.Cast<duckdb::BoundColumnRefExpression>());
    }
    if (expr.GetExpressionClass() != ExpressionClass::BOUND_FUNCTION) return std::nullopt;
    const auto& function = expr.Cast<duckdb::BoundFunctionExpression>();
    if (function.function.name != "struct_extract" || function.children.size() != 2 ||
        function.children[1]->GetExpressionClass() != ExpressionClass::BOUND_CONSTANT)
      return std::nullopt;
    const duckdb::Value& key = function.children[1]->Cast<duckdb::BoundConstantExpression>().value;
    if (key.IsNull() || key.type().id() != duckdb::LogicalTypeId::VARCHAR) return std::nullopt;  // a name, not an index
    std::optional<FilterColumn> parent = any_column(*function.children[0]);
    if (!parent || !parent->dtype.is_struct() || parent->type.id() != duckdb::LogicalTypeId::STRUCT) return std::nullopt;
    const std::string& name = duckdb::StringValue::Get(key);
    const StructFields& fields = parent->dtype.as_struct_fields();
    const std::optional<size_t> index = fields.find(FieldName(name));
    const auto& children = duckdb::StructType::GetChildTypes(parent->type);
    if (!index || *index >= children.size() || children[*index].first != name) return std::nullopt;
    std::optional<DType> field = fields.field_by_index(*index);
    if (!field) return std::nullopt;
    return FilterColumn{get_item(FieldName(name), parent->expr), std::move(*field), children[*index].second,
                        parent->name + "." + name};
  }

  static std::optional<Scalar> constant(const duckdb::Expression& expr, const FilterColumn& column) {
    if (expr.GetExpressionClass() != ExpressionClass::BOUND_CONSTANT || column.dtype.is_struct()) return std::nullopt;
    return scalar_from_duckdb(expr.Cast<duckdb::BoundConstantExpression>().value, column.dtype, column.type);
  }

  std::optional<Expression> conjunction(const duckdb::BoundConjunctionExpression& expr) const {
    const Operator op = expr.GetExpressionType() == ExpressionType::CONJUNCTION_AND ? Operator::And : Operator::Or;
    std::vector<Expression> parts;
    for (const auto& child : expr.children) {
      std::optional<Expression> part = convert(*child);
      if (!part) return std::nullopt;
      parts.push_back(std::move(*part));
    }
    if (parts.empty()) return std::nullopt;
    return balanced(parts, 0, parts.size(), op);
  }

  std::optional<Expression> compare(ExpressionType type, const duckdb::Expression& left,
                                    const duckdb::Expression& right) const {
    if (left.GetExpressionClass() == ExpressionClass::BOUND_CONSTANT &&
        right.GetExpressionClass() != ExpressionClass::BOUND_CONSTANT) {
      return compare(duckdb::FlipComparisonExpression(type), right, left);
    }
    const std::optional<Operator> op = comparison_operator(type);
    std::optional<FilterColumn> values = column(left);
    if (!op || !values) return std::nullopt;
    if (right.GetExpressionClass() != ExpressionClass::BOUND_CONSTANT) return column_to_column(*op, *values, right);
    std::optional<Scalar> bound = constant(right, *values);
    if (!bound) return std::nullopt;
    return binary_expr(*op, values->expr, lit(std::move(*bound)));
  }

  // Two columns of one type, which DuckDB compares without a cast; a
  // comparison of other types has a cast on one side, which has no form.
  std::optional<Expression> column_to_column(Operator op, const FilterColumn& left,
                                             const duckdb::Expression& right) const {
    std::optional<FilterColumn> other = column(right);
    if (!other || left.type != other->type || left.dtype.is_struct() ||
        left.dtype.as_nullable() != other->dtype.as_nullable()) {
      return std::nullopt;
    }
    return binary_expr(op, left.expr, other->expr);
  }

  std::optional<Expression> comparison(const duckdb::BoundComparisonExpression& expr) const {
    return compare(expr.GetExpressionType(), *expr.left, *expr.right);
  }

  std::optional<Expression> between(const duckdb::BoundBetweenExpression& expr) const {
    std::optional<Expression> low = compare(expr.LowerComparisonType(), *expr.input, *expr.lower);
    std::optional<Expression> high = compare(expr.UpperComparisonType(), *expr.input, *expr.upper);
    if (!low || !high) return std::nullopt;
    return and_expr(std::move(*low), std::move(*high));
  }

  std::optional<Expression> operator_(const duckdb::BoundOperatorExpression& expr) const {
    const auto& args = expr.children;
    switch (expr.GetExpressionType()) {
      case ExpressionType::OPERATOR_IS_NULL:
      case ExpressionType::OPERATOR_IS_NOT_NULL: {
        std::optional<FilterColumn> values = args.size() == 1 ? column(*args[0]) : std::nullopt;
        if (!values) return std::nullopt;
        return expr.GetExpressionType() == ExpressionType::OPERATOR_IS_NULL ? is_null(values->expr)
                                                                             : is_not_null(values->expr);
      }
      case ExpressionType::COMPARE_IN: {
        // Only lists of non-null constants: a NULL item makes a miss null
        // rather than false, which matters under NOT and OR.
        std::optional<FilterColumn> values = args.size() >= 2 ? column(*args[0]) : std::nullopt;
        if (!values) return std::nullopt;
        std::vector<Expression> equal_to_any;
        for (size_t i = 1; i < args.size(); ++i) {
          std::optional<Scalar> item = constant(*args[i], *values);
          if (!item) return std::nullopt;
          equal_to_any.push_back(eq_expr(values->expr, lit(std::move(*item))));
        }
        return balanced(equal_to_any, 0, equal_to_any.size(), Operator::Or);
      }
      case ExpressionType::COMPARE_NOT_IN: {
        // Unequal to every item: null for a null value, as DuckDB's. A NULL
        // item makes every answer null or false; that list stays with DuckDB.
        std::optional<FilterColumn> values = args.size() >= 2 ? column(*args[0]) : std::nullopt;
        if (!values) return std::nullopt;
        std::vector<Expression> unequal_to_all;
        for (size_t i = 1; i < args.size(); ++i) {
          std::optional<Scalar> item = constant(*args[i], *values);
          if (!item) return std::nullopt;
          unequal_to_all.push_back(binary_expr(Operator::NotEq, values->expr, lit(std::move(*item))));
        }
        return balanced(unequal_to_all, 0, unequal_to_all.size(), Operator::And);
      }
      default: return std::nullopt;
    }
  }

  const ColumnLookup& column_of_;
};

void collect_columns(const duckdb::Expression& expr, std::set<std::pair<duckdb::idx_t, duckdb::idx_t>>& columns) {
  if (expr.GetExpressionClass() == ExpressionClass::BOUND_COLUMN_REF) {
    const duckdb::ColumnBinding binding = expr.Cast<duckdb::BoundColumnRefExpression>().binding;
    columns.emplace(binding.table_index, binding.column_index);
  }
  duckdb::ExpressionIterator::EnumerateChildren(
      expr, [&](const duckdb::Expression& child) { collect_columns(child, columns); });
}

}  // namespace

std::optional<Expression> filter_expression_to_tarnel(const duckdb::Expression& expr, const ColumnLookup& column_of) {
  return Converter(column_of).convert(expr);
}

bool becomes_no_table_filter(const duckdb::Expression& expr) {
  switch (expr.GetExpressionType()) {
    case ExpressionType::CONJUNCTION_OR: return names_several_columns(expr);
    case ExpressionType::COMPARE_NOT_IN: return true;
    case ExpressionType::COMPARE_EQUAL:
    case ExpressionType::COMPARE_NOTEQUAL:
    case ExpressionType::COMPARE_LESSTHAN:
    case ExpressionType::COMPARE_GREATERTHAN:
    case ExpressionType::COMPARE_LESSTHANOREQUALTO:
    case ExpressionType::COMPARE_GREATERTHANOREQUALTO: return names_several_columns(expr);
    default: return false;
  }
}

bool names_several_columns(const duckdb::Expression& expr) {
  std::set<std::pair<duckdb::idx_t, duckdb::idx_t>> columns;
  collect_columns(expr, columns);
  return columns.size() > 1;
}

}  // namespace tarnel::sql
