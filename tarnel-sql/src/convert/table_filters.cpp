/*
 * Converts a pushed filter by recursion over its kind, trying set lookups and float matches before
 * the general rules, and joins lists of parts with balanced. A conversion ends in one of three
 * ways: an expression, an empty optional when what did not convert may be dropped, or an error
 * when a required part has no exact form. split_table_filters runs this over a whole filter set
 * and turns such errors into kept filters. It takes an AND apart only after the AND as a whole has
 * failed, so conjuncts that do convert still reach the scan.
 */
#include "convert/table_filters.hpp"

#include <duckdb/planner/filter/conjunction_filter.hpp>
#include <duckdb/planner/filter/constant_filter.hpp>
#include <duckdb/planner/filter/expression_filter.hpp>
#include <duckdb/planner/filter/in_filter.hpp>
#include <duckdb/planner/filter/optional_filter.hpp>
#include <duckdb/planner/filter/struct_filter.hpp>

#include <fmt/format.h>

#include <tarnel/array/scalar_fn/fns/binary/binary.hpp>
#include <tarnel/array/scalar_fn/fns/get_item/get_item.hpp>
#include <tarnel/array/scalar_fn/fns/is_null/is_null.hpp>
#include <tarnel/array/scalar_fn/fns/literal/literal.hpp>

#include "convert/dynamic_filter.hpp"
#include "convert/exact_types.hpp"
#include "convert/float_comparison.hpp"
#include "convert/in_list.hpp"
#include "convert/like_filter.hpp"
#include "convert/printed.hpp"
#include "convert/struct_literal.hpp"

namespace tarnel::sql {
namespace {

using duckdb::TableFilterType;

TarnelError no_exact_form(const duckdb::TableFilter& filter, const FilterColumn& column) {
  return TarnelError::other(fmt::format("no exact Tarnel form for the filter {}", printed(filter, column.name)));
}

// Turns the empty result of an optional filter into an error as well, for places such as an OR
// where no part may be left out.
TarnelResult<Expression> required(const duckdb::TableFilter& filter, const FilterColumn& column,
                                  const TarnelSession& session) {
  TN_ASSIGN_OR_RETURN(std::optional<Expression> expr, table_filter_to_expression(filter, column, session));
  if (!expr) return no_exact_form(filter, column);
  return std::move(*expr);
}

}  // namespace

std::optional<Operator> comparison_operator(duckdb::ExpressionType type) {
  switch (type) {
    case duckdb::ExpressionType::COMPARE_EQUAL: return Operator::Eq;
    case duckdb::ExpressionType::COMPARE_NOTEQUAL: return Operator::NotEq;
    case duckdb::ExpressionType::COMPARE_LESSTHAN: return Operator::Lt;
    case duckdb::ExpressionType::COMPARE_LESSTHANOREQUALTO: return Operator::Lte;
    case duckdb::ExpressionType::COMPARE_GREATERTHAN: return Operator::Gt;
    case duckdb::ExpressionType::COMPARE_GREATERTHANOREQUALTO: return Operator::Gte;
    default: return std::nullopt;  // DISTINCT FROM and the like treat nulls otherwise
  }
}

// Splits the range in half and keeps the order of the items. Five items split into two and three,
// which nests three operators deep where a chain would nest four. The range must hold at least one
// item, since an empty one never reaches the case that ends the recursion; callers check for that
// first.
Expression balanced(std::vector<Expression>& items, size_t begin, size_t end, Operator op) {
  if (end - begin == 1) return items[begin];
  const size_t mid = begin + (end - begin) / 2;
  return binary_expr(op, balanced(items, begin, mid, op), balanced(items, mid, end, op));
}

namespace {

// The float comparisons of one constant filter, or of an AND of them.
std::optional<FloatMatch> float_match(const duckdb::TableFilter& filter, const FilterColumn& column) {
  if (filter.filter_type == TableFilterType::CONSTANT_COMPARISON) {
    const auto& constant = filter.Cast<duckdb::ConstantFilter>();
    const std::optional<Operator> op = comparison_operator(constant.comparison_type);
    if (!op) return std::nullopt;
    return FloatMatch::of(*op, constant.constant, column.dtype, column.type);
  }
  if (filter.filter_type != TableFilterType::CONJUNCTION_AND) return std::nullopt;
  std::optional<FloatMatch> all;
  for (const auto& child : filter.Cast<duckdb::ConjunctionAndFilter>().child_filters) {
    std::optional<FloatMatch> match = float_match(*child, column);
    // A conjunct of another kind, such as IS NOT NULL, declines the whole AND as a float match.
    if (!match) return std::nullopt;
    // The first match starts the result and later ones narrow it. The intersection can itself come
    // back empty, which also declines the AND.
    all = all ? all->intersect(*match) : match;
    if (!all) return std::nullopt;
  }
  return all;
}

// Comparisons of a float column with constants (float_comparison.hpp), IN
// lists of them and ORs of those; none for a filter of another kind.
std::optional<Expression> float_filter(const duckdb::TableFilter& filter, const FilterColumn& column) {
  if (!is_exact_float(column.dtype, column.type)) return std::nullopt;
  // A single comparison or an AND of them is tried as one match first; only then are IN and OR
  // taken apart.
  if (std::optional<FloatMatch> match = float_match(filter, column)) return match->to_expression(column.expr);
  std::vector<Expression> any;
  if (filter.filter_type == TableFilterType::IN_FILTER) {
    for (const duckdb::Value& value : filter.Cast<duckdb::InFilter>().values) {
      std::optional<FloatMatch> equal = FloatMatch::of(Operator::Eq, value, column.dtype, column.type);
      // One value without a match declines the whole list, because leaving it out would lose the
      // rows equal to it.
      if (!equal) return std::nullopt;
      any.push_back(equal->to_expression(column.expr));
    }
  } else if (filter.filter_type == TableFilterType::CONJUNCTION_OR) {
    for (const auto& child : filter.Cast<duckdb::ConjunctionOrFilter>().child_filters) {
      // The recursion lets a disjunct be an IN list or another OR, not just a comparison.
      std::optional<Expression> part = float_filter(*child, column);
      if (!part) return std::nullopt;
      any.push_back(std::move(*part));
    }
  }
  // A filter of any other kind added nothing to the list, and balanced cannot take an empty range.
  if (any.empty()) return std::nullopt;
  return balanced(any, 0, any.size(), Operator::Or);
}

}  // namespace

TarnelResult<std::optional<Expression>> table_filter_to_expression(const duckdb::TableFilter& filter,
                                                                    const FilterColumn& column,
                                                                    const TarnelSession& session) {
  // This attempt and the float one run before the compares_exactly check, so exactness rests on
  // in_set and float_filter themselves. When in_set declines, the same filter goes on to the rules
  // below.
  if (std::optional<std::vector<const duckdb::Value*>> items = equality_constants(filter)) {
    if (std::optional<Expression> set = in_set(column, *items, session)) return set;
  }
  if (std::optional<Expression> floats = float_filter(filter, column)) return floats;
  // Both engines hold the same rows null, whatever the column's values.
  if (filter.filter_type == TableFilterType::IS_NULL) return std::optional(is_null(column.expr));
  if (filter.filter_type == TableFilterType::IS_NOT_NULL) return std::optional(is_not_null(column.expr));
  // The switch below relies on exact comparison, so other columns stop here. An AND on such a
  // column fails as a whole even if one conjunct is an IS NOT NULL that would convert;
  // split_filter then tries the conjuncts one by one.
  if (!compares_exactly(column.dtype, column.type)) {
    if (filter.filter_type == TableFilterType::OPTIONAL_FILTER || filter.filter_type == TableFilterType::DYNAMIC_FILTER)
      return std::optional<Expression>();
    return no_exact_form(filter, column);
  }
  switch (filter.filter_type) {
    case TableFilterType::CONSTANT_COMPARISON: {
      const auto& constant = filter.Cast<duckdb::ConstantFilter>();
      const std::optional<Operator> op = comparison_operator(constant.comparison_type);
      if (column.dtype.is_struct()) {
        // A struct converts for equality only, field by field. When the comparison has no
        // counterpart, `op` is empty, which does not equal Eq, so it is declined too.
        std::optional<Expression> equal = op == Operator::Eq ? struct_equals(column, constant.constant) : std::nullopt;
        if (!equal) return no_exact_form(filter, column);
        return equal;
      }
      std::optional<Scalar> value = scalar_from_duckdb(constant.constant, column.dtype, column.type);
      if (!op || !value || column.dtype.is_struct()) return no_exact_form(filter, column);
      return std::optional(binary_expr(*op, column.expr, lit(std::move(*value))));
    }
    case TableFilterType::CONJUNCTION_AND: {
      // A conjunct that is optional may go; the rest must all convert.
      std::vector<Expression> kept;
      for (const auto& child : filter.Cast<duckdb::ConjunctionAndFilter>().child_filters) {
        TN_ASSIGN_OR_RETURN(std::optional<Expression> expr, table_filter_to_expression(*child, column, session));
        if (expr) kept.push_back(std::move(*expr));
      }
      // When every conjunct was optional and dropped, nothing required is left, so the AND itself
      // may be dropped.
      if (kept.empty()) return std::optional<Expression>();
      return std::optional(balanced(kept, 0, kept.size(), Operator::And));
    }
    case TableFilterType::CONJUNCTION_OR: {
      // Dropping a disjunct would drop rows: every one must convert.
      std::vector<Expression> any;
      for (const auto& child : filter.Cast<duckdb::ConjunctionOrFilter>().child_filters) {
        TN_ASSIGN_OR_RETURN(Expression expr, required(*child, column, session));
        any.push_back(std::move(expr));
      }
      if (any.empty()) return no_exact_form(filter, column);
      return std::optional(balanced(any, 0, any.size(), Operator::Or));
    }
    case TableFilterType::IN_FILTER: {
      std::vector<Expression> equal_to_any;
      // Reached when no set lookup was made. Each value becomes an equality, and one that does not
      // convert declines the list, since skipping it would lose rows. IN (1, 2, 3) becomes c = 1
      // OR (c = 2 OR c = 3).
      for (const duckdb::Value& value : filter.Cast<duckdb::InFilter>().values) {
        if (column.dtype.is_struct()) {
          std::optional<Expression> equal = struct_equals(column, value);
          if (!equal) return no_exact_form(filter, column);
          equal_to_any.push_back(std::move(*equal));
          continue;
        }
        std::optional<Scalar> scalar = scalar_from_duckdb(value, column.dtype, column.type);
        if (!scalar || column.dtype.is_struct()) return no_exact_form(filter, column);
        equal_to_any.push_back(eq_expr(column.expr, lit(std::move(*scalar))));
      }
      if (equal_to_any.empty()) return no_exact_form(filter, column);
      return std::optional(balanced(equal_to_any, 0, equal_to_any.size(), Operator::Or));
    }
    case TableFilterType::STRUCT_EXTRACT: {
      const auto& field_filter = filter.Cast<duckdb::StructFilter>();
      const auto& children = duckdb::StructType::GetChildTypes(column.type);
      const StructFields& fields = column.dtype.as_struct_fields();
      const std::optional<size_t> index = fields.find(FieldName(field_filter.child_name));
      // DuckDB's child index and name must agree, while the Tarnel field is found by name, so this
      // step does not depend on both sides listing their fields in the same order.
      if (field_filter.child_idx >= children.size() || children[field_filter.child_idx].first != field_filter.child_name ||
          !index)
        return no_exact_form(filter, column);
      std::optional<DType> field = fields.field_by_index(*index);
      if (!field) return no_exact_form(filter, column);
      // Over a null struct DuckDB's field is null, as get_item's is.
      const FilterColumn child{get_item(FieldName(field_filter.child_name), column.expr), std::move(*field),
                               children[field_filter.child_idx].second,
                               column.name + "." + field_filter.child_name};
      // The field now stands as a column of its own, with its own types and no integer bounds. A
      // filter on a deeper field comes through here once for each level.
      return table_filter_to_expression(*field_filter.child_filter, child, session);
    }
    case TableFilterType::OPTIONAL_FILTER: {
      const auto& optional = filter.Cast<duckdb::OptionalFilter>();
      if (!optional.child_filter) return std::optional<Expression>();
      TarnelResult<std::optional<Expression>> expr = table_filter_to_expression(*optional.child_filter, column, session);
      // The child is converted as if it were required, so its error is turned into none here;
      // passed on, it would make an enclosing AND fail because of a part that may be dropped.
      if (!expr.ok()) return std::optional<Expression>();
      return expr;
    }
    case TableFilterType::EXPRESSION_FILTER: {
      // The column stands in the expression as reference 0.
      std::optional<Expression> like = like_filter_to_expression(
          *filter.Cast<duckdb::ExpressionFilter>().expr, [&](const duckdb::Expression& strings) -> std::optional<Expression> {
            // Only the bare column is accepted as the string argument, and only when it holds
            // UTF-8 text. LIKE over a computed value, such as lower(c), is declined.
            if (strings.GetExpressionClass() != duckdb::ExpressionClass::BOUND_REF || !column.dtype.is_utf8())
              return std::nullopt;
            return column.expr;
          });
      if (!like) return no_exact_form(filter, column);
      return like;
    }
    // A top-N bound: read by the scan as it runs; DuckDB's operator still
    // applies the top-N itself.
    case TableFilterType::DYNAMIC_FILTER:
      return dynamic_filter_to_expression(filter.Cast<duckdb::DynamicFilter>(), column);
    default: return no_exact_form(filter, column);
  }
}

namespace {

bool is_optional(const duckdb::TableFilter& filter) {
  return filter.filter_type == TableFilterType::OPTIONAL_FILTER || filter.filter_type == TableFilterType::DYNAMIC_FILTER;
}

// Splits one filter (or, for an AND, each of its conjuncts) of column `key`.
void split_filter(duckdb::idx_t key, const duckdb::TableFilter& filter, const std::optional<FilterColumn>& column,
                  const TarnelSession& session, std::vector<Expression>& pushed, std::vector<KeptTableFilter>& kept) {
  // No column means that push-down is off or the column has no exact form; nothing is then
  // converted, and the required parts are kept.
  if (column) {
    TarnelResult<std::optional<Expression>> expr = table_filter_to_expression(filter, *column, session);
    if (expr.ok()) {
      // Success without an expression means the filter was optional and may go, so it is neither
      // pushed nor kept.
      if (*expr) pushed.push_back(std::move(**expr));
      return;
    }
  }
  // Nothing was pushed for the failed AND, so trying its conjuncts again cannot apply one twice.
  // If c > 5 converts and its neighbour does not, c > 5 is pushed and only the neighbour is kept.
  if (filter.filter_type == TableFilterType::CONJUNCTION_AND) {
    for (const auto& child : filter.Cast<duckdb::ConjunctionAndFilter>().child_filters) {
      split_filter(key, *child, column, session, pushed, kept);
    }
    return;
  }
  // The pointer may lead to a conjunct inside an AND, not just to a top-level filter, so the
  // caller's filter set must outlive the result.
  if (!is_optional(filter)) kept.push_back({key, &filter});
}

}  // namespace

SplitTableFilters split_table_filters(const duckdb::TableFilterSet& filters,
                                      const std::function<std::optional<FilterColumn>(duckdb::idx_t)>& column_of,
                                      bool push, const TarnelSession& session) {
  std::vector<Expression> pushed;
  SplitTableFilters split;
  for (const auto& [key, filter] : filters.filters) {
    // With `push` off, column_of is not called at all.
    split_filter(key, *filter, push ? column_of(key) : std::nullopt, session, pushed, split.kept);
  }
  // Parts from different columns are joined into one condition; with none, `pushed` stays unset,
  // since balanced needs at least one item.
  if (!pushed.empty()) split.pushed = balanced(pushed, 0, pushed.size(), Operator::And);
  return split;
}

}  // namespace tarnel::sql
