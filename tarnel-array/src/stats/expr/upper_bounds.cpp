/*
 * Joins two upper bounds on the same value into the tightest statement that both allow. A missing
 * side gives Absent, two exact values must agree, an exact value must not exceed the other side's
 * bound, and two inexact bounds keep the smaller. Disjoint reports a contradiction, Absent that
 * nothing can be kept.
 */
#include "tarnel/array/stats/expr/upper_bounds.hpp"

namespace tarnel {
namespace {

using Kind = BoundsIntersection::Kind;

BoundsIntersection make(Kind kind, const Scalar* value = nullptr) {
  return BoundsIntersection{kind, value ? std::optional<Scalar>(*value) : std::nullopt};
}

// `x` against `y`, ordered under x's type (a null sorts first).
std::partial_ordering order(const Scalar& x, const Scalar& y) {
  return ScalarValue::partial_cmp(x.dtype(), x.value(), y.value());
}

bool present(const std::optional<StatValue>& v) { return v && v->precision != Precision::Absent; }

}  // namespace

BoundsIntersection intersect_upper_bounds(const std::optional<StatValue>& a, const std::optional<StatValue>& b) {
  if (!present(a) || !present(b)) return make(Kind::Absent);
  const Scalar& x = a->value;
  const Scalar& y = b->value;
  const bool same_type = x.dtype().eq_ignore_nullability(y.dtype());
  if (a->is_exact() && b->is_exact()) {
    if (!same_type || x.is_null() != y.is_null()) return make(Kind::Disjoint);
    // Two nulls of the same type agree without being compared.
    if (x.is_null() || order(x, y) == std::partial_ordering::equivalent) return make(Kind::Exact, &x);
    return make(Kind::Disjoint);
  }
  if (a->is_exact()) {
    // b bounds the exact a from above.
    if (!same_type) return make(Kind::Disjoint);
    const std::partial_ordering c = order(y, x);
    // With an exact 7, a bound of 10 gives Exact 7, while a bound of 5 contradicts it and gives
    // Disjoint.
    if (c == std::partial_ordering::less || c == std::partial_ordering::unordered) return make(Kind::Disjoint);
    return make(Kind::Exact, &x);
  }
  if (b->is_exact()) {
    if (!same_type) return make(Kind::Disjoint);
    const std::partial_ordering c = order(y, x);
    if (c == std::partial_ordering::greater || c == std::partial_ordering::unordered) return make(Kind::Disjoint);
    return make(Kind::Exact, &y);
  }
  if (!same_type) return make(Kind::Absent);
  const std::partial_ordering c = order(x, y);
  // Inexact bounds that cannot be compared do not contradict each other, so this is Absent and not
  // Disjoint.
  if (c == std::partial_ordering::unordered) return make(Kind::Absent);
  return c == std::partial_ordering::less ? make(Kind::Inexact, &x) : make(Kind::Inexact, &y);
}

}  // namespace tarnel
