/*
 * Walks a bound filter tree and works out, from constants alone, which row numbers it keeps, as
 * sorted and disjoint half-open ranges. Comparisons turn their constant into a range through
 * integer_constant, compared and span, and conjunctions combine the ranges of their children. Two
 * kinds of nothing must be kept apart: nullopt means the form is not handled and gives up the
 * whole conversion, while an empty list means that no row matches. Constants are held in 128 bits,
 * so that c + 1 cannot overflow and signed and unsigned values compare correctly.
 */
#include "convert/row_index_filter.hpp"

#include <duckdb/planner/expression/bound_between_expression.hpp>
#include <duckdb/planner/expression/bound_cast_expression.hpp>
#include <duckdb/planner/expression/bound_comparison_expression.hpp>
#include <duckdb/planner/expression/bound_conjunction_expression.hpp>
#include <duckdb/planner/expression/bound_constant_expression.hpp>
#include <duckdb/planner/expression/bound_operator_expression.hpp>
#include <duckdb/planner/table_filter.hpp>

#include <algorithm>
#include <cstdint>

namespace tarnel::sql {
namespace {

using duckdb::ExpressionClass;
using duckdb::ExpressionType;
using Wide = __int128;

// An integer value; an empty optional inside when it is null; none for a
// value that is no integer.
std::optional<std::optional<Wide>> integer_value(const duckdb::Value& value) {
  if (value.IsNull()) return std::optional<Wide>();
  switch (value.type().id()) {
    case duckdb::LogicalTypeId::TINYINT:
    case duckdb::LogicalTypeId::SMALLINT:
    case duckdb::LogicalTypeId::INTEGER:
    case duckdb::LogicalTypeId::BIGINT: return std::optional<Wide>(value.GetValue<int64_t>());
    case duckdb::LogicalTypeId::UTINYINT:
    case duckdb::LogicalTypeId::USMALLINT:
    case duckdb::LogicalTypeId::UINTEGER:
    case duckdb::LogicalTypeId::UBIGINT: return std::optional<Wide>(value.GetValue<uint64_t>());
    // HUGEINT and DECIMAL values also land here, so a comparison with one is not converted.
    default: return std::nullopt;
  }
}

// Whether `v` is a value of the integer type `type`: a cast between integer
// types keeps the value or fails.
bool fits(Wide v, duckdb::LogicalTypeId type) {
  switch (type) {
    case duckdb::LogicalTypeId::TINYINT: return v >= INT8_MIN && v <= INT8_MAX;
    case duckdb::LogicalTypeId::SMALLINT: return v >= INT16_MIN && v <= INT16_MAX;
    case duckdb::LogicalTypeId::INTEGER: return v >= INT32_MIN && v <= INT32_MAX;
    case duckdb::LogicalTypeId::BIGINT: return v >= INT64_MIN && v <= INT64_MAX;
    case duckdb::LogicalTypeId::UTINYINT: return v >= 0 && v <= UINT8_MAX;
    case duckdb::LogicalTypeId::USMALLINT: return v >= 0 && v <= UINT16_MAX;
    case duckdb::LogicalTypeId::UINTEGER: return v >= 0 && v <= UINT32_MAX;
    case duckdb::LogicalTypeId::UBIGINT: return v >= 0 && v <= UINT64_MAX;
    // A cast to a type that is not listed, such as DOUBLE, counts as not fitting, which makes
    // integer_constant decline it.
    default: return false;
  }
}

// A comparison's constant (an empty optional inside when it is null: the
// comparison is then never true); none for anything but an integer constant.
// Before DuckDB's optimizers fold them, the binder's constants are integer
// constants cast to the row number's type: a cast that keeps the value is
// taken, one that would fail is left to DuckDB to report.
std::optional<std::optional<Wide>> integer_constant(const duckdb::Expression& expr) {
  if (expr.GetExpressionClass() == ExpressionClass::BOUND_CONSTANT) {
    return integer_value(expr.Cast<duckdb::BoundConstantExpression>().value);
  }
  if (expr.GetExpressionClass() != ExpressionClass::BOUND_CAST) return std::nullopt;
  const auto& cast = expr.Cast<duckdb::BoundCastExpression>();
  if (cast.child->GetExpressionClass() != ExpressionClass::BOUND_CONSTANT) return std::nullopt;
  const std::optional<std::optional<Wide>> value =
      integer_value(cast.child->Cast<duckdb::BoundConstantExpression>().value);
  // A null skips the range check, because a cast of null stays null. The constant 300 cast to
  // TINYINT fails the check, and the filter is declined.
  if (value && *value && !fits(**value, cast.return_type.id())) return std::nullopt;
  return value;
}

// Rows [lo, hi) of the file, clipped to its rows.
RowRanges span(Wide lo, Wide hi, uint64_t rows) {
  // Clipping happens in 128 bits before the casts to uint64_t; a negative bound cast first would
  // wrap to a huge row. With 10 rows, span(-3, 4) gives [0, 4) and span(12, 13) gives nothing.
  lo = std::max<Wide>(lo, 0);
  hi = std::min<Wide>(hi, rows);
  if (lo >= hi) return {};
  return {RowRange{static_cast<uint64_t>(lo), static_cast<uint64_t>(hi)}};
}

// Any ranges, sorted and with overlapping or touching ones merged.
RowRanges normalized(RowRanges ranges) {
  // Once sorted by start, a range can only overlap or touch the last one written, so one pass is
  // enough. The input [7, 8), [3, 4), [4, 5) becomes [3, 5), [7, 8), and duplicates collapse.
  std::sort(ranges.begin(), ranges.end(), [](const RowRange& a, const RowRange& b) { return a.start < b.start; });
  RowRanges out;
  for (const RowRange& r : ranges) {
    if (r.start >= r.end) continue;
    if (!out.empty() && r.start <= out.back().end) {
      // The maximum matters when a range lies inside the previous one: [0, 10) followed by [2, 3)
      // must still end at 10.
      out.back().end = std::max(out.back().end, r.end);
    } else {
      out.push_back(r);
    }
  }
  return out;
}

// Collects the gaps between the ranges, which must be sorted, disjoint and within [0, rows): `at`
// is the first row not yet accounted for and must not move backwards. With 10 rows, [3, 5) gives
// [0, 3) and [5, 10).
RowRanges complement(const RowRanges& ranges, uint64_t rows) {
  RowRanges out;
  uint64_t at = 0;
  for (const RowRange& r : ranges) {
    if (at < r.start) out.push_back({at, r.start});
    at = r.end;
  }
  if (at < rows) out.push_back({at, rows});
  return out;
}

// The rows where `row op c` holds.
RowRanges compared(ExpressionType op, Wide c, uint64_t rows) {
  switch (op) {
    case ExpressionType::COMPARE_EQUAL: return span(c, c + 1, rows);
    // A constant outside the file leaves the span empty, and its complement is then every row, as
    // `row <> -1` requires.
    case ExpressionType::COMPARE_NOTEQUAL: return complement(span(c, c + 1, rows), rows);
    case ExpressionType::COMPARE_LESSTHAN: return span(0, c, rows);
    case ExpressionType::COMPARE_LESSTHANOREQUALTO: return span(0, c + 1, rows);
    case ExpressionType::COMPARE_GREATERTHAN: return span(c + 1, rows, rows);
    case ExpressionType::COMPARE_GREATERTHANOREQUALTO: return span(c, rows, rows);
    default: return {};
  }
}

// Converts one filter by recursion through convert. Each handler returns ranges in the normalized
// form, which the intersecting and complementing steps rely on.
class Converter {
 public:
  Converter(const IsRowNumber& is_row_number, uint64_t rows) : is_row_number_(is_row_number), rows_(rows) {}

  std::optional<RowRanges> convert(const duckdb::Expression& expr) const {
    switch (expr.GetExpressionClass()) {
      case ExpressionClass::BOUND_COMPARISON: return comparison(expr.Cast<duckdb::BoundComparisonExpression>());
      case ExpressionClass::BOUND_BETWEEN: return between(expr.Cast<duckdb::BoundBetweenExpression>());
      case ExpressionClass::BOUND_OPERATOR: return operation(expr.Cast<duckdb::BoundOperatorExpression>());
      case ExpressionClass::BOUND_CONJUNCTION: return conjunction(expr.Cast<duckdb::BoundConjunctionExpression>());
      default: return std::nullopt;
    }
  }

 private:
  bool names_row_number(const duckdb::Expression& expr) const {
    return expr.GetExpressionClass() == ExpressionClass::BOUND_COLUMN_REF &&
           is_row_number_(expr.Cast<duckdb::BoundColumnRefExpression>());
  }

  std::optional<RowRanges> comparison(const duckdb::BoundComparisonExpression& cmp) const {
    ExpressionType op = cmp.GetExpressionType();
    const duckdb::Expression* constant = cmp.right.get();
    if (!names_row_number(*cmp.left)) {
      if (!names_row_number(*cmp.right)) return std::nullopt;
      constant = cmp.left.get();
      // With the row number on the right, the operator is mirrored so that the code below sees it
      // on the left: `5 < row` is handled as `row > 5`.
      op = duckdb::FlipComparisonExpression(op);
    }
    switch (op) {
      case ExpressionType::COMPARE_EQUAL:
      case ExpressionType::COMPARE_NOTEQUAL:
      case ExpressionType::COMPARE_LESSTHAN:
      case ExpressionType::COMPARE_LESSTHANOREQUALTO:
      case ExpressionType::COMPARE_GREATERTHAN:
      case ExpressionType::COMPARE_GREATERTHANOREQUALTO: break;
      default: return std::nullopt;  // DISTINCT FROM treats nulls otherwise
    }
    const auto c = integer_constant(*constant);
    if (!c) return std::nullopt;
    if (!*c) return RowRanges{};
    return compared(op, **c, rows_);
  }

  std::optional<RowRanges> between(const duckdb::BoundBetweenExpression& between) const {
    if (!names_row_number(*between.input)) return std::nullopt;
    const auto lower = integer_constant(*between.lower);
    const auto upper = integer_constant(*between.upper);
    if (!lower || !upper) return std::nullopt;
    if (!*lower || !*upper) return RowRanges{};
    // Each bound becomes a range of its own, inclusive or not as the expression says. With 10
    // rows, BETWEEN 3 AND 5 is [3, 10) intersected with [0, 6), which is [3, 6).
    return intersect_row_ranges(compared(between.LowerComparisonType(), **lower, rows_),
                                compared(between.UpperComparisonType(), **upper, rows_));
  }

  // IS [NOT] NULL, IN and NOT IN.
  std::optional<RowRanges> operation(const duckdb::BoundOperatorExpression& in) const {
    const ExpressionType op = in.GetExpressionType();
    if (op == ExpressionType::OPERATOR_IS_NULL || op == ExpressionType::OPERATOR_IS_NOT_NULL) {
      if (in.children.size() != 1 || !names_row_number(*in.children[0])) return std::nullopt;
      // Every row has a number.
      return op == ExpressionType::OPERATOR_IS_NULL ? RowRanges{} : span(0, rows_, rows_);
    }
    if (op != ExpressionType::COMPARE_IN && op != ExpressionType::COMPARE_NOT_IN) return std::nullopt;
    // Child 0 is the tested value and the others are the list, so at least two children are
    // needed.
    if (in.children.size() < 2 || !names_row_number(*in.children[0])) return std::nullopt;
    RowRanges listed;
    bool has_null = false;
    for (size_t i = 1; i < in.children.size(); ++i) {
      const auto c = integer_constant(*in.children[i]);
      if (!c) return std::nullopt;
      if (!*c) {
        // For IN, a null item can never make the result true, so it adds no row; it is remembered
        // only for NOT IN.
        has_null = true;
        continue;
      }
      RowRanges row = span(**c, **c + 1, rows_);
      listed.insert(listed.end(), row.begin(), row.end());
    }
    // The items come in the order they were written, but complement needs them sorted. With 10
    // rows, NOT IN (7, 3, 4) lists [3, 5) and [7, 8) and keeps [0, 3), [5, 7) and [8, 10).
    listed = normalized(std::move(listed));
    if (op == ExpressionType::COMPARE_IN) return listed;
    // NOT IN with a null in the list is never true.
    if (has_null) return RowRanges{};
    return complement(listed, rows_);
  }

  std::optional<RowRanges> conjunction(const duckdb::BoundConjunctionExpression& conjunction) const {
    // Counting null as false in the children is sound because only AND and OR combine them here. A
    // NOT would have to tell null from false, and it is not converted.
    const bool all = conjunction.GetExpressionType() == ExpressionType::CONJUNCTION_AND;
    std::optional<RowRanges> result;
    for (const auto& child : conjunction.children) {
      std::optional<RowRanges> part = convert(*child);
      // One child that does not convert declines the whole conjunction, even under AND, because
      // the result must be exactly the rows kept and not a superset.
      if (!part) return std::nullopt;
      if (!result) {
        result = std::move(part);
      } else if (all) {
        result = intersect_row_ranges(*result, *part);
      } else {
        result->insert(result->end(), part->begin(), part->end());
        // Appending breaks the order, and a later intersection needs sorted, disjoint ranges.
        result = normalized(std::move(*result));
      }
    }
    return result;
  }

  // Held by reference, so the callable must outlive the converter; both live only for the one call
  // in row_index_filter_ranges.
  const IsRowNumber& is_row_number_;
  uint64_t rows_;
};

}  // namespace

// Walks two sorted, disjoint lists in step and drops the range that ends first, since the other
// may still overlap what follows. [0, 5), [8, 10) with [3, 9) gives [3, 5), [8, 9).
RowRanges intersect_row_ranges(const RowRanges& a, const RowRanges& b) {
  RowRanges out;
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const uint64_t start = std::max(a[i].start, b[j].start);
    const uint64_t end = std::min(a[i].end, b[j].end);
    if (start < end) out.push_back({start, end});
    if (a[i].end < b[j].end) {
      ++i;
    } else {
      ++j;
    }
  }
  return out;
}

void narrow_row_ranges(std::optional<RowRanges>& kept, RowRanges rows) {
  // An empty list is not the same as no list: once no row is kept, further narrowing leaves it
  // empty.
  kept = kept ? intersect_row_ranges(*kept, rows) : std::move(rows);
}

std::optional<RowRanges> row_index_filter_ranges(const duckdb::Expression& filter, const IsRowNumber& is_row_number,
                                                 uint64_t rows) {
  return Converter(is_row_number, rows).convert(filter);
}

std::optional<RowRanges> row_index_table_filter_ranges(const duckdb::TableFilter& filter, uint64_t rows) {
  const duckdb::BoundColumnRefExpression row_number(duckdb::LogicalType::BIGINT, duckdb::ColumnBinding(0, 0));
  const duckdb::unique_ptr<duckdb::Expression> expression = filter.ToExpression(row_number);
  // A table filter names no column, so a made-up reference takes its place in the expression. Any
  // column reference found there is therefore the row number, and its binding is not looked at.
  return row_index_filter_ranges(*expression, [](const duckdb::BoundColumnRefExpression&) { return true; }, rows);
}

}  // namespace tarnel::sql
