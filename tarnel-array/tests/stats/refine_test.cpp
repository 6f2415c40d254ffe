// Refining one statistics set with another that describes the same values.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tarnel/array/stats/stats_set.hpp"

namespace tarnel {
namespace {

// Merges a source statistics set into a target with refine_with, then checks what the target holds
// or how the error reads. Merging narrows bounds: Min keeps the higher lower bound, Max the lower
// upper bound, and an exact value wins over a bound it satisfies but contradicts one it does not.
// The small helpers build exact and inexact values and sets of one statistic. Each call also
// passes the value type of both sides, which may differ in nullability or, in the corrupt case, in
// width.
const DType kI32 = DType::primitive(PType::I32, Nullability::NonNullable);
const DType kNullableI32 = DType::primitive(PType::I32, Nullability::Nullable);

StatValue ex(int32_t v) { return StatValue::exact(Scalar::from_i32(v)); }
StatValue inx(int32_t v) { return StatValue::inexact(Scalar::from_i32(v)); }
StatValue exb(bool v) { return StatValue::exact(Scalar::from_bool(v)); }
StatValue inxb(bool v) { return StatValue::inexact(Scalar::from_bool(v)); }

// Gives an empty set when value is none, which is how the table expresses a target that lacks the
// statistic.
StatsSet one(Stat stat, std::optional<StatValue> value) {
  StatsSet set;
  if (value) set.set(stat, std::move(*value));
  return set;
}

// Takes a pointer because get returns null for a statistic that is not in the set, which counts as
// a mismatch. Precision has to agree as well as the value.
bool same(const StatValue* a, const StatValue& b) {
  return a != nullptr && a->precision == b.precision && a->value == b.value;
}

TEST(StatsRefineTest, IntersectsBoundsPerKind) {
  struct Case {
    const char* name;
    Stat stat;
    std::optional<StatValue> target;
    StatValue source;
    std::optional<StatValue> expected;  // none: no overlap
  };
  // Examples: Min bounds 1 and 3 join to 3, while an exact Min of 2 contradicts the bound 3. Max
  // is the mirror image, so 10 and 7 join to 7 and an exact 12 contradicts 10. For IsConstant
  // false counts as lower than true: exact false against inexact true ends as inexact false, and
  // exact true against inexact false stays exact true.
  const Case cases[] = {
      {"min fills a gap", Stat::Min, std::nullopt, inx(3), inx(3)},
      {"min exact within bound", Stat::Min, ex(5), inx(3), ex(5)},
      {"min exact below bound", Stat::Min, ex(2), inx(3), std::nullopt},
      {"min inexact takes higher", Stat::Min, inx(1), inx(3), inx(3)},
      {"min inexact from exact", Stat::Min, inx(1), ex(3), ex(3)},
      {"max inexact takes lower", Stat::Max, inx(10), inx(7), inx(7)},
      {"max inexact keeps lower", Stat::Max, inx(7), inx(10), inx(7)},
      {"max exact within bound", Stat::Max, ex(7), inx(10), ex(7)},
      {"max exact above bound", Stat::Max, ex(12), inx(10), std::nullopt},
      {"max exact pair differs", Stat::Max, ex(1), ex(2), std::nullopt},
      {"sorted exact contradiction", Stat::IsSorted, exb(true), exb(false), std::nullopt},
      {"constant exact below inexact", Stat::IsConstant, exb(false), inxb(true), inxb(false)},
      {"constant exact above inexact", Stat::IsConstant, exb(true), inxb(false), exb(true)},
      {"constant inexact pair", Stat::IsConstant, inxb(true), inxb(false), inxb(false)},
  };
  for (const Case& c : cases) {
    StatsSet target = one(c.stat, c.target);
    // A statistic the source does not have, to show that refining leaves it in place.
    target.set(Stat::NullCount, StatValue::exact(Scalar::from_u64(0)));
    TarnelResult<void> r = target.refine_with(kI32, one(c.stat, c.source), kNullableI32);
    if (!c.expected) {
      EXPECT_FALSE(r.ok()) << c.name;
      continue;
    }
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().to_string();
    EXPECT_TRUE(same(target.get(c.stat), *c.expected)) << c.name;
    EXPECT_TRUE(target.get(Stat::NullCount) != nullptr) << c.name;  // untouched
  }
}

TEST(StatsRefineTest, NoOverlapMessages) {
  StatsSet sorted = one(Stat::IsSorted, exb(true));
  TarnelResult<void> r = sorted.refine_with(kI32, one(Stat::IsSorted, exb(false)), kI32);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().to_string(), "Other error: IsSorted bounds (Exact(true), Exact(false)) do not overlap");

  StatsSet min = one(Stat::Min, ex(2));
  r = min.refine_with(kI32, one(Stat::Min, inx(3)), kI32);
  ASSERT_FALSE(r.ok());
  // Only the opening and the start of the second bound are matched, so the printed form of the
  // scalars is not pinned here.
  const std::string text = r.error().to_string();
  EXPECT_EQ(text.rfind("Other error: Min bounds (LowerBound(Exact(Scalar {", 0), 0u) << text;
  EXPECT_NE(text.find("LowerBound(Inexact(Scalar {"), std::string::npos) << text;
}

TEST(StatsRefineTest, EmptySourceAndFailureMidway) {
  StatsSet target = one(Stat::Max, ex(5));
  ASSERT_TRUE(target.refine_with(kI32, StatsSet(), kI32).ok());
  EXPECT_TRUE(same(target.get(Stat::Max), ex(5)));

  // The first statistic is refined before the second fails.
  StatsSet t;
  t.set(Stat::Min, inx(0));
  t.set(Stat::Max, ex(5));
  StatsSet s;
  s.set(Stat::Min, inx(2));
  s.set(Stat::Max, ex(6));
  // The exact maxima 5 and 6 contradict each other, but Min has already moved from 0 to 2. There
  // is no rollback, so after an error a caller cannot take the target as unchanged.
  EXPECT_FALSE(t.refine_with(kI32, s, kI32).ok());
  EXPECT_TRUE(same(t.get(Stat::Min), inx(2)));
}

TEST(StatsRefineTest, CorruptSourcesAreErrors) {
  // Upper bounds of other types cannot be joined: neither is kept. Against an
  // exact value of another type they contradict it.
  const DType i64 = DType::primitive(PType::I64, Nullability::NonNullable);
  StatsSet t = one(Stat::Max, inx(5));
  t.set(Stat::Min, inx(0));
  StatsSet s = one(Stat::Max, StatValue::inexact(Scalar::from_i64(4)));
  ASSERT_TRUE(t.refine_with(kI32, s, i64).ok());
  EXPECT_EQ(t.get(Stat::Max), nullptr);
  // The source has no Min, so losing Max does not touch it.
  EXPECT_TRUE(same(t.get(Stat::Min), inx(0)));
  StatsSet exact = one(Stat::Max, ex(5));
  EXPECT_FALSE(exact.refine_with(kI32, s, i64).ok());
  // A null bound cannot be stored.

  StatsSet empty;
  // The target is empty and there is nothing to contradict, so the error arises from storing the
  // null itself.
  StatsSet null_sum = one(Stat::Sum, StatValue::exact(Scalar::null(DType::primitive(PType::I64, Nullability::Nullable))));
  TarnelResult<void> r = empty.refine_with(kI32, null_sum, kI32);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().to_string(), "Other error: stat scalar value cannot be null");
}

}  // namespace
}  // namespace tarnel
