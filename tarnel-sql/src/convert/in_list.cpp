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

// The members DuckDB holds equal to a float item, or none for a NaN (or an
// item of another type).
std::optional<std::vector<Scalar>> float_members(const duckdb::Value& item, const FilterColumn& values) {
  if (item.type() != values.type) return std::nullopt;
  const bool f32 = values.dtype.as_ptype() == PType::F32;
  const double c = f32 ? static_cast<double>(item.GetValueUnsafe<float>()) : item.GetValueUnsafe<double>();
  if (std::isnan(c)) return std::nullopt;
  auto member = [&](double v) {
    return f32 ? Scalar::primitive(static_cast<float>(v), Nullability::Nullable)
               : Scalar::primitive(v, Nullability::Nullable);
  };
  if (c == 0.0) return std::vector<Scalar>{member(0.0), member(-0.0)};
  return std::vector<Scalar>{member(c)};
}

}  // namespace

std::optional<Expression> in_set(const FilterColumn& values, std::span<const duckdb::Value> items,
                                 const TarnelSession& session) {
  if (items.size() < kInSetMinItems || values.dtype.is_struct() || !ValueSet::supports(values.dtype)) {
    return std::nullopt;
  }
  const bool floats = is_exact_float(values.dtype, values.type);
  if (!floats && !compares_exactly(values.dtype, values.type)) return std::nullopt;
  std::vector<Scalar> members;
  members.reserve(items.size());
  std::optional<Expression> nan;
  for (const duckdb::Value& item : items) {
    if (item.IsNull()) {
      members.push_back(Scalar::null(values.dtype.as_nullable()));
    } else if (floats) {
      std::optional<std::vector<Scalar>> equal = float_members(item, values);
      if (equal) {
        for (Scalar& member : *equal) members.push_back(std::move(member));
        continue;
      }
      std::optional<FloatMatch> nans = FloatMatch::of(Operator::Eq, item, values.dtype, values.type);
      if (!nans) return std::nullopt;
      nan = nans->to_expression(values.expr);
    } else {
      std::optional<Scalar> member = scalar_from_duckdb(item, values.dtype, values.type);
      if (!member) return std::nullopt;
      members.push_back(std::move(*member));
    }
  }
  TarnelResult<std::shared_ptr<const ValueSet>> set = ValueSet::try_new(values.dtype, members, session);
  if (!set.ok()) return std::nullopt;
  Expression lookup = is_in_expr(values.expr, std::move(set).value());
  if (nan) return or_expr(std::move(lookup), std::move(*nan));
  return lookup;
}

std::optional<std::vector<duckdb::Value>> equality_constants(const duckdb::TableFilter& filter) {
  switch (filter.filter_type) {
    case duckdb::TableFilterType::IN_FILTER: {
      const auto& values = filter.Cast<duckdb::InFilter>().values;
      return std::vector<duckdb::Value>(values.begin(), values.end());
    }
    case duckdb::TableFilterType::CONSTANT_COMPARISON: {
      const auto& constant = filter.Cast<duckdb::ConstantFilter>();
      if (constant.comparison_type != duckdb::ExpressionType::COMPARE_EQUAL) return std::nullopt;
      return std::vector<duckdb::Value>{constant.constant};
    }
    case duckdb::TableFilterType::CONJUNCTION_OR: {
      std::vector<duckdb::Value> all;
      for (const auto& child : filter.Cast<duckdb::ConjunctionOrFilter>().child_filters) {
        if (child->filter_type == duckdb::TableFilterType::CONJUNCTION_OR) return std::nullopt;
        std::optional<std::vector<duckdb::Value>> some = equality_constants(*child);
        if (!some) return std::nullopt;
        all.insert(all.end(), some->begin(), some->end());
      }
      return all;
    }
    default: return std::nullopt;
  }
}

std::optional<EqualityChain> equality_chain(const duckdb::BoundConjunctionExpression& expr) {
  if (expr.GetExpressionType() != duckdb::ExpressionType::CONJUNCTION_OR) return std::nullopt;
  EqualityChain chain{nullptr, {}};
  for (const auto& child : expr.children) {
    if (child->GetExpressionType() != duckdb::ExpressionType::COMPARE_EQUAL) return std::nullopt;
    const auto& equal = child->Cast<duckdb::BoundComparisonExpression>();
    const bool constant_left = equal.left->GetExpressionClass() == duckdb::ExpressionClass::BOUND_CONSTANT;
    const duckdb::Expression& value = constant_left ? *equal.right : *equal.left;
    const duckdb::Expression& constant = constant_left ? *equal.left : *equal.right;
    if (constant.GetExpressionClass() != duckdb::ExpressionClass::BOUND_CONSTANT ||
        value.GetExpressionClass() == duckdb::ExpressionClass::BOUND_CONSTANT) {
      return std::nullopt;
    }
    if (chain.value == nullptr) {
      chain.value = &value;
    } else if (!chain.value->Equals(value)) {
      return std::nullopt;
    }
    chain.constants.push_back(constant.Cast<duckdb::BoundConstantExpression>().value);
  }
  if (chain.value == nullptr) return std::nullopt;
  return chain;
}

}  // namespace tarnel::sql
