/*
 * Gathers the constants of an IN list or an OR of equalities and builds one membership test from
 * them. `equality_constants` reads them from a table filter and `equality_chain` from a bound OR;
 * both return pointers into their argument, which must outlive the result. `in_set` takes such
 * pointers, fills an array of members, makes a ValueSet of it and adds a NaN test where a float
 * item needs one. A list that cannot be taken whole gives none.
 */
#include "convert/in_list.hpp"

#include <duckdb/planner/expression/bound_comparison_expression.hpp>
#include <duckdb/planner/expression/bound_constant_expression.hpp>
#include <duckdb/planner/filter/conjunction_filter.hpp>
#include <duckdb/planner/filter/constant_filter.hpp>
#include <duckdb/planner/filter/in_filter.hpp>

#include <cmath>

#include <tarnel/array/scalar_fn/fns/binary/binary.hpp>
#include <tarnel/array/scalar_fn/fns/is_in/is_in.hpp>

#include "convert/exact_types.hpp"
#include "convert/float_comparison.hpp"

namespace tarnel::sql {
namespace {

// The members DuckDB holds equal to the float items: both zeros for a zero;
// false for an item of another type. NaN items are left to `nan`, a test of
// the values for NaN as DuckDB's equality with NaN has it.
bool append_floats(ArrayBuilder& builder, std::span<const duckdb::Value* const> items, const FilterColumn& values,
                   std::optional<Expression>& nan) {
  const bool f32 = values.dtype.as_ptype() == PType::F32;
  auto append = [&](double v) {
    return builder.append_scalar(f32 ? Scalar::primitive(static_cast<float>(v), Nullability::Nullable)
                                     : Scalar::primitive(v, Nullability::Nullable));
  };
  for (const duckdb::Value* item : items) {
    // Tested before the type, so a NULL of another type in the list does not turn the whole list
    // away.
    if (item->IsNull()) {
      builder.append_null();
      continue;
    }
    if (item->type() != values.type) return false;
    const double c = f32 ? static_cast<double>(item->GetValueUnsafe<float>()) : item->GetValueUnsafe<double>();
    if (std::isnan(c)) {
      // The test covers NaNs of both signs whatever the item's bits, so a second NaN item just
      // builds the same test again.
      std::optional<FloatMatch> nans = FloatMatch::of(Operator::Eq, *item, values.dtype, values.type);
      if (!nans) return false;
      nan = nans->to_expression(values.expr);
      continue;
    }
    // Negating a zero gives the other zero: an item 0.0 adds 0.0 and -0.0, so the set can be given
    // more members than the list has items.
    if (!append(c).ok() || (c == 0.0 && !append(-c).ok())) return false;
  }
  return true;
}

}  // namespace

std::optional<Expression> in_set(const FilterColumn& values, std::span<const duckdb::Value* const> items,
                                 const TarnelSession& session) {
  // Items are counted as listed, with duplicates and nulls, so eight copies of one constant are
  // enough.
  if (items.size() < kInSetMinItems || values.dtype.is_struct() || !ValueSet::supports(values.dtype)) {
    return std::nullopt;
  }
  // Nullable even for a column without nulls, because the list itself may hold a NULL.
  std::unique_ptr<ArrayBuilder> members = builder_with_capacity(values.dtype.as_nullable(), items.size());
  std::optional<Expression> nan;
  const bool appended = is_exact_float(values.dtype, values.type)
                            ? append_floats(*members, items, values, nan)
                            : append_from_duckdb(*members, items, values.dtype, values.type);
  // Leaving out just the item that failed would make the filter miss the rows equal to it, so the
  // whole set is given up.
  if (!appended) return std::nullopt;
  TarnelResult<std::shared_ptr<const ValueSet>> set = ValueSet::try_new(members->finish(), session);
  if (!set.ok()) return std::nullopt;
  Expression lookup = is_in_expr(values.expr, std::move(set).value());
  // The set holds no NaN, so a NaN row can become true only through the second test.
  if (nan) return or_expr(std::move(lookup), std::move(*nan));
  return lookup;
}

std::optional<std::vector<const duckdb::Value*>> equality_constants(const duckdb::TableFilter& filter) {
  switch (filter.filter_type) {
    case duckdb::TableFilterType::IN_FILTER: {
      std::vector<const duckdb::Value*> all;
      for (const duckdb::Value& value : filter.Cast<duckdb::InFilter>().values) all.push_back(&value);
      return all;
    }
    case duckdb::TableFilterType::CONSTANT_COMPARISON: {
      const auto& constant = filter.Cast<duckdb::ConstantFilter>();
      if (constant.comparison_type != duckdb::ExpressionType::COMPARE_EQUAL) return std::nullopt;
      return std::vector<const duckdb::Value*>{&constant.constant};
    }
    case duckdb::TableFilterType::CONJUNCTION_OR: {
      std::vector<const duckdb::Value*> all;
      for (const auto& child : filter.Cast<duckdb::ConjunctionOrFilter>().child_filters) {
        // Just one level of OR is flattened, so the recursion below ends at the child.
        if (child->filter_type == duckdb::TableFilterType::CONJUNCTION_OR) return std::nullopt;
        std::optional<std::vector<const duckdb::Value*>> some = equality_constants(*child);
        // One child of another kind, as in x = 1 OR x > 5, rules out the whole filter, since a
        // list of constants cannot express it.
        if (!some) return std::nullopt;
        all.insert(all.end(), some->begin(), some->end());
      }
      return all;
    }
    default: return std::nullopt;
  }
}

// For a = 1 OR 2 = a OR a = 3 the value is `a` and the constants are 1, 2 and 3, in the order of
// the children with duplicates kept.
std::optional<EqualityChain> equality_chain(const duckdb::BoundConjunctionExpression& expr) {
  if (expr.GetExpressionType() != duckdb::ExpressionType::CONJUNCTION_OR) return std::nullopt;
  EqualityChain chain{nullptr, {}};
  for (const auto& child : expr.children) {
    if (child->GetExpressionType() != duckdb::ExpressionType::COMPARE_EQUAL) return std::nullopt;
    const auto& equal = child->Cast<duckdb::BoundComparisonExpression>();
    const bool constant_left = equal.left->GetExpressionClass() == duckdb::ExpressionClass::BOUND_CONSTANT;
    const duckdb::Expression& value = constant_left ? *equal.right : *equal.left;
    const duckdb::Expression& constant = constant_left ? *equal.left : *equal.right;
    // Exactly one side must be a constant: a = b fails the first test and 1 = 2 the second.
    if (constant.GetExpressionClass() != duckdb::ExpressionClass::BOUND_CONSTANT ||
        value.GetExpressionClass() == duckdb::ExpressionClass::BOUND_CONSTANT) {
      return std::nullopt;
    }
    if (chain.value == nullptr) {
      // The first child sets the value; each later one must equal it as an expression, so a = 1 OR
      // b = 2 gives none.
      chain.value = &value;
    } else if (!chain.value->Equals(value)) {
      return std::nullopt;
    }
    chain.constants.push_back(&constant.Cast<duckdb::BoundConstantExpression>().value);
  }
  if (chain.value == nullptr) return std::nullopt;
  return chain;
}

}  // namespace tarnel::sql
