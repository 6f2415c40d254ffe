// The statistics set: entries, typed reads, statistic types and inheritance.
#include <gtest/gtest.h>

#include <thread>

#include "../aggregate_fn/test_arrays.hpp"
#include "tarnel/array/stats/stats_set.hpp"
#include "tarnel/array/stats/trace_warn.hpp"

namespace tarnel {
namespace {

using test::nprim;
using test::prim;

// Exercises the per-array store of statistics, from the plain StatsSet to the cell that array
// handles share, and the decoding of statistic bitsets. A StatsSet keeps entries in insertion
// order with a precision and does not check their types on writing; get_scalar checks and retypes
// them against a column type on reading. Arrays reach their set through statistics(), where
// inherit_from merges the cell of another array into their own. The bitset tests read statistics
// by bit position and collect warnings through a replaceable sink.
std::vector<Stat> stats_of(const StatsSet& set) {
  std::vector<Stat> out;
  for (const auto& e : set.iter()) out.push_back(e.stat);
  return out;
}

TEST(StatsSetTest, SetReplacesInPlaceAndClearKeepsOrder) {
  StatsSet set;
  for (const Stat s : {Stat::Max, Stat::Min, Stat::NullCount, Stat::Sum, Stat::NaNCount}) {
    // An i32 is stored even for NullCount, whose proper type is u64; set() accepts it.
    set.set(s, StatValue::exact(Scalar::from_i32(1)));
  }
  set.set(Stat::Max, StatValue::inexact(Scalar::from_i32(9)));
  EXPECT_EQ(stats_of(set), (std::vector<Stat>{Stat::Max, Stat::Min, Stat::NullCount, Stat::Sum, Stat::NaNCount}));
  EXPECT_EQ(set.get(Stat::Max)->precision, Precision::Inexact);
  EXPECT_EQ(set.get(Stat::Max)->value, Scalar::from_i32(9));

  // Removal closes the gap and keeps the order. Moving the last entry into the hole would put
  // NaNCount where Min was.
  set.clear(Stat::Min);
  set.clear(Stat::IsSorted);  // absent: nothing happens
  EXPECT_EQ(stats_of(set), (std::vector<Stat>{Stat::Max, Stat::NullCount, Stat::Sum, Stat::NaNCount}));
}

TEST(StatsSetTest, AbsentEntryReadsAsMissing) {
  StatsSet set;
  // Absent is a stored entry, not a removal: get() hides it and get_entry() still finds it, while
  // get_scalar() succeeds with an empty optional.
  set.set(Stat::Max, StatValue::absent());
  EXPECT_EQ(set.get(Stat::Max), nullptr);
  ASSERT_NE(set.get_entry(Stat::Max), nullptr);
  EXPECT_FALSE(set.get_scalar(Stat::Max, DType::primitive(PType::I32, Nullability::NonNullable))->has_value());
}

TEST(StatsSetTest, StatDtypes) {
  const auto prim_t = [](PType p, Nullability n = Nullability::NonNullable) { return DType::primitive(p, n); };
  const DType u64 = prim_t(PType::U64);
  struct Case {
    Stat stat;
    DType input;
    // Empty means that the statistic is not defined for the input type.
    std::optional<DType> expected;
  };
  // Sums widen to the 64-bit type of their family and become nullable, so I8 gives I64 and a
  // boolean gives U64. A decimal sum gains ten digits of precision up to a limit of 76: 20 becomes
  // 30, while 70 would be 80 and is held at 76. The scale stays at 2.
  const Case cases[] = {
      {Stat::IsConstant, DType::utf8(Nullability::Nullable), DType::boolean(Nullability::NonNullable)},
      {Stat::Max, prim_t(PType::I32, Nullability::Nullable), prim_t(PType::I32, Nullability::Nullable)},
      {Stat::Min, DType::null(), std::nullopt},
      {Stat::Sum, prim_t(PType::I8), prim_t(PType::I64, Nullability::Nullable)},
      {Stat::Sum, prim_t(PType::U16), prim_t(PType::U64, Nullability::Nullable)},
      {Stat::Sum, prim_t(PType::F16), prim_t(PType::F64, Nullability::Nullable)},
      {Stat::Sum, DType::boolean(Nullability::NonNullable), prim_t(PType::U64, Nullability::Nullable)},
      {Stat::Sum, DType::decimal(DecimalDType(70, 2), Nullability::NonNullable),
       DType::decimal(DecimalDType(76, 2), Nullability::Nullable)},
      {Stat::Sum, DType::decimal(DecimalDType(20, 2), Nullability::NonNullable),
       DType::decimal(DecimalDType(30, 2), Nullability::Nullable)},
      {Stat::Sum, DType::utf8(Nullability::NonNullable), std::nullopt},
      {Stat::NullCount, DType::null(), u64},
      {Stat::UncompressedSizeInBytes, DType::utf8(Nullability::Nullable), u64},
      {Stat::UncompressedSizeInBytes, DType::variant(Nullability::Nullable), std::nullopt},
      {Stat::NaNCount, prim_t(PType::F32), u64},
      {Stat::NaNCount, prim_t(PType::I32), std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(stat_dtype(c.stat, c.input), c.expected) << stat_name(c.stat) << " of " << c.input.to_string();
  }
}

TEST(StatsSetTest, GetScalarRetypesAndRejectsValuesThatDoNotFit) {
  StatsSet set;
  set.set(Stat::Max, StatValue::inexact(Scalar::from_i32(7)));
  // A NaN count is stored although the set is read below as that of an i32 column, for which this
  // statistic has no type.
  set.set(Stat::NaNCount, StatValue::exact(Scalar::from_u64(1)));
  const DType nullable_i32 = DType::primitive(PType::I32, Nullability::Nullable);

  TarnelResult<std::optional<StatValue>> max = set.get_scalar(Stat::Max, nullable_i32);
  ASSERT_TRUE(max.ok() && max->has_value());
  // The value went in as non-nullable i32 and comes out with the nullability of the requested
  // column type; its precision is untouched.
  EXPECT_EQ((*max)->value.dtype(), nullable_i32);
  EXPECT_EQ((*max)->precision, Precision::Inexact);

  // A set read back from a corrupt file: errors, never stops.
  TarnelResult<std::optional<StatValue>> nan = set.get_scalar(Stat::NaNCount, nullable_i32);
  ASSERT_FALSE(nan.ok());
  EXPECT_EQ(nan.error().to_string(), "Other error: Must have valid dtype if value is present");
  // Here the statistic has a type, utf8, but the stored number cannot become one, so the failure
  // comes from building the scalar.
  TarnelResult<std::optional<StatValue>> wrong = set.get_scalar(Stat::Max, DType::utf8(Nullability::Nullable));
  ASSERT_FALSE(wrong.ok());
  EXPECT_NE(wrong.error().to_string().find("failed to construct a scalar statistic"), std::string::npos);
}

TEST(StatsSetTest, HandlesShareOneCell) {
  const ArrayRef a = prim<int32_t>({1, 2});
  // Copying the reference does not copy the statistics: both handles write to and read from one
  // cell, and replacing the set through b empties it for a.
  const ArrayRef b = a;
  a.statistics().set(Stat::Max, StatValue::exact(Scalar::from_i32(2)));
  EXPECT_TRUE(b.statistics().get(Stat::Max).has_value());
  b.statistics().replace(StatsSet());
  EXPECT_FALSE(a.statistics().get(Stat::Max).has_value());
}

TEST(StatsSetTest, InheritKeepsExactTargetValues) {
  struct Case {
    const char* name;
    std::optional<StatValue> target;
    StatValue source;
    Precision expected_precision;
    int32_t expected_value;
  };
  // An inexact source yields only to an exact target; otherwise the source value is taken. No
  // attempt is made to keep the tighter bound: an inexact minimum of -5 is replaced by an inexact
  // 0.
  const Case cases[] = {
      {"exact source wins", StatValue::exact(Scalar::from_i32(1)), StatValue::exact(Scalar::from_i32(2)),
       Precision::Exact, 2},
      {"inexact source keeps exact target", StatValue::exact(Scalar::from_i32(1)),
       StatValue::inexact(Scalar::from_i32(0)), Precision::Exact, 1},
      {"inexact source replaces inexact target", StatValue::inexact(Scalar::from_i32(-5)),
       StatValue::inexact(Scalar::from_i32(0)), Precision::Inexact, 0},
      {"inexact source fills a gap", std::nullopt, StatValue::inexact(Scalar::from_i32(3)), Precision::Inexact, 3},
  };
  for (const Case& c : cases) {
    const ArrayRef source = prim<int32_t>({1});
    const ArrayRef target = prim<int32_t>({1});
    source.statistics().set(Stat::Min, c.source);
    if (c.target) target.statistics().set(Stat::Min, *c.target);
    // The source has no null count, so this entry shows that inheriting merges into the target and
    // does not replace its whole set.
    target.statistics().set(Stat::NullCount, StatValue::exact(Scalar::from_u64(0)));
    target.statistics().inherit_from(source.record().stats_cell());
    const std::optional<StatValue> min = target.statistics().get(Stat::Min);
    ASSERT_TRUE(min.has_value()) << c.name;
    EXPECT_EQ(min->precision, c.expected_precision) << c.name;
    EXPECT_EQ(min->value, Scalar::from_i32(c.expected_value)) << c.name;
    EXPECT_TRUE(target.statistics().get(Stat::NullCount).has_value()) << c.name;
  }
}

TEST(StatsSetTest, InheritFromItselfAndCrosswiseDoesNotBlock) {
  const ArrayRef a = prim<int32_t>({1});
  a.statistics().set(Stat::Max, StatValue::exact(Scalar::from_i32(1)));
  // Source and target are the same cell here, so taking its lock a second time while holding it
  // would hang.
  a.statistics().inherit_from(a.record().stats_cell());
  EXPECT_EQ(a.statistics().to_owned().size(), 1u);

  // Two threads inheriting in opposite directions: holding both locks at
  // once in source-then-target order would deadlock here.
  const ArrayRef b = prim<int32_t>({1});
  b.statistics().set(Stat::Min, StatValue::exact(Scalar::from_i32(1)));
  std::thread forward([&] {
    // Many rounds make it likely that the two loops overlap. A deadlock would show as a test that
    // never ends, not as a failed expectation.
    for (int i = 0; i < 20000; ++i) b.statistics().inherit_from(a.record().stats_cell());
  });
  for (int i = 0; i < 20000; ++i) a.statistics().inherit_from(b.record().stats_cell());
  // The thread uses a and b by reference, so it must be joined before the results are read and the
  // arrays go away.
  forward.join();
  EXPECT_TRUE(a.statistics().get(Stat::Min).has_value());
  EXPECT_TRUE(b.statistics().get(Stat::Max).has_value());
}

TEST(StatsSetTest, DebugForms) {
  EXPECT_EQ(stat_debug_name(Stat::UncompressedSizeInBytes), "UncompressedSizeInBytes");
  EXPECT_EQ(stat_name(Stat::NaNCount), "nan_count");
  EXPECT_EQ(to_debug_string(StatValue::absent()), "Absent");
  // A result of 0 from rfind means that the text starts with this prefix; the rest of the scalar's
  // form is left open.
  EXPECT_EQ(to_debug_string(StatValue::inexact(Scalar::from_bool(true))).rfind("Inexact(Scalar {", 0), 0u);
}

TEST(StatsFromBitset, KindsInCodeOrder) {
  // Bits count from the lowest of the first byte. 0x18 sets bits 3 and 4, Max and Min; 0x01 in the
  // second byte is bit 8, NaNCount.
  const uint8_t max_min_nan[] = {0x18, 0x01};
  EXPECT_EQ(stats_from_bitset(max_min_nan), (std::vector<Stat>{Stat::Max, Stat::Min, Stat::NaNCount}));
  EXPECT_TRUE(stats_from_bitset({}).empty());
}

// The sink lambda captures nothing, so it reaches its list through this function.
std::vector<std::string>& skipped_stat_warnings() {
  static std::vector<std::string> seen;
  return seen;
}

// Every set bit that names no statistic is skipped, each with a warning, in
// bit order; the statistics that are named still read.
TEST(StatsFromBitset, BitsWithoutAStatisticAreSkippedWithAWarningEach) {
  // The list is static and outlives a test run, so leftovers are cleared first.
  skipped_stat_warnings().clear();
  // The earlier sink is kept and put back after decoding, so later tests do not write into this
  // list. The check in between is an EXPECT, which continues on failure and still reaches the
  // restore.
  const TraceWarnSink previous = set_trace_warn_sink(
      [](std::string_view, std::string_view message) { skipped_stat_warnings().emplace_back(message); });
  // 34 bytes cover bits 0 to 271, which leaves room for positions that do not fit in one byte.
  std::vector<uint8_t> bits(34, 0);
  bits[0] = 0x01;   // IsConstant
  bits[1] = 0x03;   // NaNCount and 9
  bits[2] = 0x81;   // 16 and 23
  bits[31] = 0x80;  // 255
  // Byte 32 starts at bit 32 * 8 = 256. Cut down to eight bits that would be 0 and read as
  // IsConstant, so the position has to stay wide.
  bits[32] = 0x01;  // 256
  bits[33] = 0x08;  // 267
  EXPECT_EQ(stats_from_bitset(bits), (std::vector<Stat>{Stat::IsConstant, Stat::NaNCount}));
  set_trace_warn_sink(previous);
  EXPECT_EQ(skipped_stat_warnings(),
            (std::vector<std::string>{"invalid stat encountered: 9", "invalid stat encountered: 16",
                                      "invalid stat encountered: 23", "invalid stat encountered: 255",
                                      "invalid stat encountered: 256", "invalid stat encountered: 267"}));
}

}  // namespace
}  // namespace tarnel
