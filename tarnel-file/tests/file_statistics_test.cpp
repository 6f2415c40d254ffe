// Whole-file statistics: construction checks and pruning from exact bounds.

#include <gtest/gtest.h>

#include "tarnel/array/scalar_fn/fns/binary/binary.hpp"
#include "tarnel/array/scalar_fn/fns/cast/cast.hpp"
#include "tarnel/array/scalar_fn/fns/get_item/get_item.hpp"
#include "tarnel/array/scalar_fn/fns/literal/literal.hpp"
#include "tarnel/array/session/array_library_session.hpp"
#include "tarnel/array/stats/stats_set.hpp"
#include "tarnel/file/footer/file_statistics.hpp"
#include "tarnel/testing/stops.hpp"

namespace tarnel {
namespace {

const DType kI32 = DType::primitive(PType::I32, Nullability::NonNullable);
const DType kUtf8 = DType::utf8(Nullability::NonNullable);

// Field order matters here: file_stats pushes the set for x first and the set for s second, and
// the two are matched to these fields by position. A new field needs its own set there, because
// the constructor stops when the counts differ.
DType file_type() {
  return DType::struct_(StructFields::from_pairs({{"x", kI32}, {"s", kUtf8}}), Nullability::NonNullable);
}

StatsSet bounds(Scalar min, Scalar max, bool exact) {
  StatsSet set;
  set.set(Stat::Min, exact ? StatValue::exact(std::move(min)) : StatValue::inexact(std::move(min)));
  set.set(Stat::Max, exact ? StatValue::exact(std::move(max)) : StatValue::inexact(std::move(max)));
  return set;
}

// x in [10, 20], s in ["10", "19"].
FileStatistics file_stats(bool exact) {
  auto sets = std::make_shared<std::vector<StatsSet>>();
  sets->push_back(bounds(Scalar::from_i32(10), Scalar::from_i32(20), exact));
  sets->push_back(bounds(Scalar::from_str("10"), Scalar::from_str("19"), exact));
  return FileStatistics(sets, file_type());
}

// A failing can_prune is recorded as a test failure and then reported as false, so a caller that
// expects false cannot hide the error.
bool prunes(const FileStatistics& stats, const Expression& predicate) {
  const DType dtype = file_type();
  auto r = stats.can_prune(predicate, dtype, 1000, dtype.as_struct_fields(), array_library_session());
  EXPECT_TRUE(r.ok()) << predicate << ": " << r.error();
  return r.ok() && *r;
}

Expression x() { return get_item("x", root()); }

TEST(FileStatistics, ExactBoundsPruneAndInexactOnesDoNot) {
  EXPECT_TRUE(prunes(file_stats(true), gt_expr(x(), lit(Scalar::from_i32(20)))));
  // x has the exact maximum 20, so x > 20 holds for no row and the file is pruned, while x > 19
  // may still match a row holding 20. The minimum 10 rules out x < 10 in the same way.
  EXPECT_FALSE(prunes(file_stats(true), gt_expr(x(), lit(Scalar::from_i32(19)))));
  EXPECT_TRUE(prunes(file_stats(true), lt_expr(x(), lit(Scalar::from_i32(10)))));
  // This is the first predicate again with the same numbers; the inexact bounds alone change the
  // verdict.
  EXPECT_FALSE(prunes(file_stats(false), gt_expr(x(), lit(Scalar::from_i32(20)))));
}

TEST(FileStatistics, OnlyOrderPreservingCastsAreLookedThrough) {
  // cast(x as i64) > 20 follows the order of x: prunable.
  const DType i64 = DType::primitive(PType::I64, Nullability::NonNullable);
  EXPECT_TRUE(prunes(file_stats(true), gt_expr(cast(x(), i64), lit(Scalar::primitive<int64_t>(20, Nullability::NonNullable)))));
  // cast(x as utf8) < "2" holds for 10 ("10" < "2"): the bounds of x say nothing about it.
  EXPECT_FALSE(prunes(file_stats(true), lt_expr(cast(x(), kUtf8), lit(Scalar::from_str("2")))));
}

TEST(FileStatistics, PredicatesWithoutFieldStatisticsNeverPrune) {
  // The predicate names no field, so there are no bounds to consult. It is also true for every
  // row, so pruning would lose the whole file.
  EXPECT_FALSE(prunes(file_stats(true), eq_expr(lit(Scalar::from_i32(1)), lit(Scalar::from_i32(1)))));
}

TEST(FileStatistics, WrongCountsStop) {
  auto two = std::make_shared<std::vector<StatsSet>>(2);
  const DType three = DType::struct_(StructFields::from_pairs({{"a", kI32}, {"b", kI32}, {"c", kI32}}),
                                     Nullability::NonNullable);
  // The constructor ends the process with code 101. EXPECT_EXIT runs it in a child process, so the
  // test itself goes on to the next check.
  EXPECT_EXIT((void)FileStatistics(two, three), ::testing::ExitedWithCode(101),
              "stats length must match number of struct fields");
  // A dtype that is not a struct counts as a single column, so two sets are one too many.
  EXPECT_EXIT((void)FileStatistics(two, kI32), ::testing::ExitedWithCode(101),
              "non-struct dtype must have exactly 1 statistic");
}

}  // namespace
}  // namespace tarnel
