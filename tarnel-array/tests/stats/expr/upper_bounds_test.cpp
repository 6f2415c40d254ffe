// Intersection of two upper-bound statistics: exact values win when the
// bound allows them, two bounds keep the smaller, contradictions are found.
#include <gtest/gtest.h>

#include "tarnel/array/stats/expr/upper_bounds.hpp"

namespace tarnel {
namespace {

using Kind = BoundsIntersection::Kind;

// Runs pairs of upper bounds through intersect_upper_bounds and checks the kind of the outcome
// and, where there is one, its value and type. An exact side is the maximum itself and an inexact
// side only a ceiling: 5 under a ceiling of 7 gives exactly 5, while 9 under it is Disjoint.
// Absent is the outcome when a side is missing or two ceilings have different types.
std::optional<StatValue> exact(Scalar s) { return StatValue{std::move(s), Precision::Exact}; }
std::optional<StatValue> bound(Scalar s) { return StatValue{std::move(s), Precision::Inexact}; }

TEST(IntersectUpperBounds, Table) {
  const Scalar null_i64 = Scalar::null(DType::primitive(PType::I64, Nullability::Nullable));
  // Same number as from_i64(5) but a nullable type, so the type check in the loop shows which of
  // two equal inputs came back: the second for equal bounds, the first for equal exact values.
  const Scalar nullable_5 = Scalar::primitive(int64_t{5}, Nullability::Nullable);
  struct Case {
    const char* name;
    std::optional<StatValue> a, b;
    Kind kind;
    // None in the Disjoint and Absent rows.
    std::optional<Scalar> value;
  };
  const Case cases[] = {
      {"exact within bound", exact(Scalar::from_i64(5)), bound(Scalar::from_i64(7)), Kind::Exact, Scalar::from_i64(5)},
      {"exact above bound", exact(Scalar::from_i64(9)), bound(Scalar::from_i64(7)), Kind::Disjoint, std::nullopt},
      {"bound then exact", bound(Scalar::from_i64(7)), exact(Scalar::from_i64(5)), Kind::Exact, Scalar::from_i64(5)},
      {"bound below exact", bound(Scalar::from_i64(3)), exact(Scalar::from_i64(5)), Kind::Disjoint, std::nullopt},
      {"smaller bound", bound(Scalar::from_i64(7)), bound(Scalar::from_i64(5)), Kind::Inexact, Scalar::from_i64(5)},
      {"equal bounds", bound(Scalar::from_i64(5)), bound(nullable_5), Kind::Inexact, nullable_5},
      {"equal exact", exact(Scalar::from_i64(5)), exact(nullable_5), Kind::Exact, Scalar::from_i64(5)},
      {"different exact", exact(Scalar::from_i64(5)), exact(Scalar::from_i64(6)), Kind::Disjoint, std::nullopt},
      {"null against value", exact(null_i64), exact(Scalar::from_i64(5)), Kind::Disjoint, std::nullopt},
      {"two nulls", exact(null_i64), exact(null_i64), Kind::Exact, null_i64},
      {"types differ, bounds", bound(Scalar::from_i64(5)), bound(Scalar::from_u64(5)), Kind::Absent, std::nullopt},
      {"types differ, exact", exact(Scalar::from_i64(5)), bound(Scalar::from_u64(5)), Kind::Disjoint, std::nullopt},
      {"absent", std::nullopt, exact(Scalar::from_i64(5)), Kind::Absent, std::nullopt},
  };
  for (const Case& c : cases) {
    const BoundsIntersection r = intersect_upper_bounds(c.a, c.b);
    EXPECT_EQ(r.kind, c.kind) << c.name;
    EXPECT_EQ(r.value.has_value(), c.value.has_value()) << c.name;
    // EXPECT does not stop the test, so a mismatch in presence gets this far and must not be
    // dereferenced.
    if (r.value && c.value) {
      EXPECT_EQ(*r.value, *c.value) << c.name;
      EXPECT_EQ(r.value->dtype(), c.value->dtype()) << c.name;
    }
  }
}

}  // namespace
}  // namespace tarnel
