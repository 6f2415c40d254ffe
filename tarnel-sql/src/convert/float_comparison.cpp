/*
 * Turns a comparison of a float column with a constant into a range of numbers plus a flag for
 * NaNs, and that into a filter selecting the same rows under totalOrder. `of` translates one
 * comparison, `intersect` narrows two into one range, and `to_expression` chooses a form by the
 * shape of the range: empty, one value, open at an end, or bounded. Bounds are doubles for f32
 * columns too and are narrowed again only when a literal is built.
 */
#include "convert/float_comparison.hpp"

#include <cmath>
#include <limits>

#include <tarnel/array/aggregate_fn/float_order.hpp>
#include <tarnel/array/scalar/scalar.hpp>
#include <tarnel/array/scalar_fn/fns/between/between.hpp>
#include <tarnel/array/scalar_fn/fns/binary/binary.hpp>
#include <tarnel/array/scalar_fn/fns/is_null/is_null.hpp>
#include <tarnel/array/scalar_fn/fns/literal/literal.hpp>

namespace tarnel::sql {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// Every f32 widens to an f64 of the same place in the order.
int64_t key(double value) { return total_order_key(value); }

}  // namespace

bool is_exact_float(const DType& dtype, const duckdb::LogicalType& type) {
  if (!dtype.is_float()) return false;
  return (dtype.as_ptype() == PType::F32 && type.id() == duckdb::LogicalTypeId::FLOAT) ||
         (dtype.as_ptype() == PType::F64 && type.id() == duckdb::LogicalTypeId::DOUBLE);
}

std::optional<FloatMatch> FloatMatch::of(Operator op, const duckdb::Value& value, const DType& dtype,
                                         const duckdb::LogicalType& type) {
  // GetValueUnsafe below reads the stored number without a cast, so the value's type must first be
  // matched to the column's.
  if (value.IsNull() || value.type() != type || !is_exact_float(dtype, type)) return std::nullopt;
  const PType ptype = dtype.as_ptype();
  const double c = ptype == PType::F32 ? static_cast<double>(value.GetValueUnsafe<float>())
                                       : value.GetValueUnsafe<double>();
  // Neither range says anything of NaNs. From `bottom` to `top` lies every number, infinities
  // included; from `none_low` to `none_high` runs backwards, from +inf to -inf, and so is empty.
  // Intersecting the backwards range with another keeps it empty, as +inf stays the higher lower
  // bound and -inf the lower upper one.
  const Bound bottom{-kInf, true};
  const Bound top{kInf, true};
  const Bound none_low{kInf, false};
  const Bound none_high{-kInf, false};
  // A NaN cannot serve as a bound, so each operator gets its answer directly: = and >= select just
  // the NaNs, <> and < just the numbers, <= everything but null, and > nothing.
  if (std::isnan(c)) {
    switch (op) {
      case Operator::Eq:
      case Operator::Gte: return FloatMatch(ptype, none_low, none_high, true, false);
      case Operator::NotEq:
      case Operator::Lt: return FloatMatch(ptype, bottom, top, false, false);
      case Operator::Lte: return FloatMatch(ptype, bottom, top, true, false);
      case Operator::Gt: return FloatMatch(ptype, none_low, none_high, false, false);
      default: return std::nullopt;
    }
  }
  // The values DuckDB holds equal to c: both zeros for a zero.
  const double low = c == 0.0 ? -0.0 : c;
  const double high = c == 0.0 ? 0.0 : c;
  // Each bound takes the zero that keeps both zeros on one side: x < 0 ends before -0.0, x <= 0
  // ends at 0.0, x > 0 starts after 0.0. The NaNs go with > and >=, being above every number.
  switch (op) {
    case Operator::Eq: return FloatMatch(ptype, {low, true}, {high, true}, false, false);
    case Operator::NotEq: return FloatMatch(ptype, {low, true}, {high, true}, true, true);
    case Operator::Lt: return FloatMatch(ptype, bottom, {low, false}, false, false);
    case Operator::Lte: return FloatMatch(ptype, bottom, {high, true}, false, false);
    case Operator::Gt: return FloatMatch(ptype, {high, false}, top, true, false);
    case Operator::Gte: return FloatMatch(ptype, {low, true}, top, true, false);
    default: return std::nullopt;
  }
}

// For x >= 1 AND x < 5 this gives [1, 5), and the NaNs the first side lets in are dropped because
// the second does not hold for them. The result may be empty, as for x > 5 AND x < 1;
// `to_expression` handles that.
std::optional<FloatMatch> FloatMatch::intersect(const FloatMatch& other) const {
  if (outside_ || other.outside_ || ptype_ != other.ptype_) return std::nullopt;
  // At equal values the excluded bound wins, as the narrower one: x >= 3 with x > 3 starts after
  // 3.
  auto higher = [](Bound a, Bound b) {
    if (key(a.value) != key(b.value)) return key(a.value) > key(b.value) ? a : b;
    return a.included ? b : a;
  };
  auto lower = [](Bound a, Bound b) {
    if (key(a.value) != key(b.value)) return key(a.value) < key(b.value) ? a : b;
    return a.included ? b : a;
  };
  return FloatMatch(ptype_, higher(lower_, other.lower_), lower(upper_, other.upper_), nans_ && other.nans_, false);
}

// The narrowing loses nothing: a bound of an f32 column was widened from a float, or is a zero or
// an infinity.
Expression FloatMatch::literal(double value) const {
  if (ptype_ == PType::F32) return lit(Scalar::primitive(static_cast<float>(value), Nullability::Nullable));
  return lit(Scalar::primitive(value, Nullability::Nullable));
}

Expression FloatMatch::to_expression(const Expression& column) const {
  // Compared by place in the order, not by ==, so -0.0 to 0.0 is not a single value: x = 0 becomes
  // a between of the two zeros, where one equality would miss the other zero.
  const bool single = key(lower_.value) == key(upper_.value);
  // NaNs need no test of their own here: those below -inf pass the first comparison and those
  // above +inf the second, and both differ from a single value.
  if (outside_) {
    if (single) return not_eq_expr(column, literal(lower_.value));
    return or_expr(lt_expr(column, literal(lower_.value)), gt_expr(column, literal(upper_.value)));
  }
  // A single value with an excluded end holds nothing either, as (3, 3] from x > 3 AND x <= 3.
  const bool empty = key(lower_.value) > key(upper_.value) || (single && !(lower_.included && upper_.included));
  const bool from_bottom = lower_.included && lower_.value == -kInf;
  const bool to_top = upper_.included && upper_.value == kInf;
  // A NaN lies below -inf or above +inf.
  auto nan = [&] { return or_expr(lt_expr(column, literal(-kInf)), gt_expr(column, literal(kInf))); };
  auto strictness = [](Bound bound) { return bound.included ? Strictness::NonStrict : Strictness::Strict; };
  auto numbers = [&] {
    if (single) return eq_expr(column, literal(lower_.value));
    return between(column, literal(lower_.value), literal(upper_.value),
                   BetweenOptions{strictness(lower_), strictness(upper_)});
  };
  if (!nans_) {
    // An empty range is an empty between: false for every number and NaN.
    if (empty) return between(column, literal(kInf), literal(-kInf), BetweenOptions{Strictness::Strict, Strictness::Strict});
    return numbers();
  }
  if (empty) return nan();
  if (to_top && from_bottom) return is_not_null(column);
  // Up to +inf, the NaNs above it come with the numbers.
  if (to_top) {
    // Only the NaNs below -inf are still missing: x > 5 becomes x > 5 or x < -inf.
    Expression from = lower_.included ? gte_expr(column, literal(lower_.value)) : gt_expr(column, literal(lower_.value));
    return or_expr(std::move(from), lt_expr(column, literal(-kInf)));
  }
  return or_expr(numbers(), nan());
}

}  // namespace tarnel::sql
