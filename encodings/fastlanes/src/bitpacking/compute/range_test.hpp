#pragma once
// The per-value test of the predicate sinks, `StreamPredicate`: every
// comparison of a value with a constant, and every range between two
// constants, as the one test the fused block kernel runs: (x - low) <= span
// in wrapping unsigned arithmetic, negated or not. The closed range
// [low, low + span] of T's own order maps to that test for signed types too,
// since moving both ends and x by the same amount keeps the distance; an
// empty range is the whole range negated.

#include <cstdint>
#include <limits>
#include <type_traits>

#include <tarnel/array/scalar_fn/fns/binary/compare_operator.hpp>

namespace tarnel::fastlanes::predicate {

template <class U>
struct StreamPredicate {
  static_assert(std::is_unsigned_v<U>);
  U low;
  U span;
  bool negate;

  bool holds(U value) const { return (static_cast<U>(value - low) <= span) != negate; }
};

// lo <= x <= hi in T's order, or nothing when lo > hi.
template <class T>
StreamPredicate<std::make_unsigned_t<T>> closed_range(T lo, T hi) {
  using U = std::make_unsigned_t<T>;
  if (lo > hi) return {U{0}, static_cast<U>(~U{0}), true};
  return {static_cast<U>(lo), static_cast<U>(static_cast<U>(hi) - static_cast<U>(lo)), false};
}

template <class T>
StreamPredicate<std::make_unsigned_t<T>> compare_predicate(CompareOperator op, T c) {
  using U = std::make_unsigned_t<T>;
  constexpr T min = std::numeric_limits<T>::min();
  constexpr T max = std::numeric_limits<T>::max();
  switch (op) {
    case CompareOperator::Eq: return {static_cast<U>(c), U{0}, false};
    case CompareOperator::NotEq: return {static_cast<U>(c), U{0}, true};
    case CompareOperator::Gt: return c == max ? closed_range<T>(max, min) : closed_range<T>(static_cast<T>(c + 1), max);
    case CompareOperator::Gte: return closed_range<T>(c, max);
    case CompareOperator::Lt: return c == min ? closed_range<T>(max, min) : closed_range<T>(min, static_cast<T>(c - 1));
    case CompareOperator::Lte: return closed_range<T>(min, c);
  }
  return closed_range<T>(max, min);
}

// lower < x < upper, each side strict or not.
template <class T>
StreamPredicate<std::make_unsigned_t<T>> between_predicate(T lower, T upper, bool lower_strict, bool upper_strict) {
  constexpr T min = std::numeric_limits<T>::min();
  constexpr T max = std::numeric_limits<T>::max();
  if ((lower_strict && lower == max) || (upper_strict && upper == min)) return closed_range<T>(max, min);
  return closed_range<T>(lower_strict ? static_cast<T>(lower + 1) : lower, upper_strict ? static_cast<T>(upper - 1) : upper);
}

}  // namespace tarnel::fastlanes::predicate
