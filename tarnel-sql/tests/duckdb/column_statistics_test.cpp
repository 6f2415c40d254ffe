// DuckDB's statistics of a column from a file's: bounds (exact or inexact,
// both bound the values) only for types both engines order alike, and one
// distinct value only from an exact constancy.

#include <gtest/gtest.h>

#include <duckdb.hpp>
#include <duckdb/storage/statistics/numeric_stats.hpp>

#include <functional>
#include <string>

#include <tarnel/array/stats/stats_set.hpp>

#include "persistent/column_statistics.hpp"
#include "read_tarnel/bind.hpp"
#include "read_tarnel_fixture.hpp"

namespace tarnel::sql {
namespace {

// Builds a set holding just the listed entries. A statistic that isn't listed stays absent rather
// than zero or false, and several cases below depend on that difference.
StatsSet with(std::initializer_list<std::pair<Stat, StatValue>> entries) {
  StatsSet stats;
  for (const auto& [stat, value] : entries) stats.set(stat, value);
  return stats;
}

// Each case converts one hand-built set and looks for the bounds in the text or the numeric
// statistics DuckDB gets back. No file is read, so a failure here lies in the conversion itself.
TEST(ColumnStatisticsTest, BoundsGoToDuckDBExactOrInexact) {
  const DType i64 = DType::primitive(PType::I64, Nullability::Nullable);
  const DType f64 = DType::primitive(PType::F64, Nullability::Nullable);
  const DType text = DType::utf8(Nullability::Nullable);
  // NaN counts are unsigned 64-bit and non-nullable, unlike the nullable column types above.
  const auto count = [](uint64_t n) { return Scalar::primitive<uint64_t>(n, Nullability::NonNullable); };
  struct Case {
    const char* name;
    StatsSet stats;
    DType dtype;
    duckdb::LogicalType type;
    const char* shown;  // the bounds as DuckDB prints them; empty for none
  };
  // The float cases share their shape and differ in what is known of NaNs: an exact count of 0
  // lets the bounds through, while an absent count, an exact 2 or an inexact 0 holds them back.
  // The last case has the exact 0 but asks for FLOAT from f64 values, and the differing type alone
  // withholds the bounds. A lone minimum gives none either.
  const Case cases[] = {
      {"exact integers", with({{Stat::Min, StatValue::exact(Scalar::from_i64(-3))}, {Stat::Max, StatValue::exact(Scalar::from_i64(9))}}),
       i64, duckdb::LogicalType::BIGINT, "[Min: -3, Max: 9]"},
      {"inexact integers", with({{Stat::Min, StatValue::inexact(Scalar::from_i64(-5))}, {Stat::Max, StatValue::inexact(Scalar::from_i64(10))}}),
       i64, duckdb::LogicalType::BIGINT, "[Min: -5, Max: 10]"},
      {"a minimum alone", with({{Stat::Min, StatValue::exact(Scalar::from_i64(1))}}), i64, duckdb::LogicalType::BIGINT, ""},
      {"truncated strings", with({{Stat::Min, StatValue::inexact(Scalar::from_str("ab"))}, {Stat::Max, StatValue::inexact(Scalar::from_str("ac"))}}),
       text, duckdb::LogicalType::VARCHAR, "Min: ab, Max: ac"},
      {"collated strings", with({{Stat::Min, StatValue::exact(Scalar::from_str("a"))}, {Stat::Max, StatValue::exact(Scalar::from_str("b"))}}),
       text, duckdb::LogicalType::VARCHAR_COLLATION("nocase"), ""},
      // Minimum and maximum leave NaNs out: bounds only without any.
      {"floats of unknown NaNs", with({{Stat::Min, StatValue::exact(Scalar::from_f64(0.5))}, {Stat::Max, StatValue::exact(Scalar::from_f64(2.5))}}),
       f64, duckdb::LogicalType::DOUBLE, ""},
      {"floats without NaNs", with({{Stat::Min, StatValue::exact(Scalar::from_f64(-0.0))}, {Stat::Max, StatValue::exact(Scalar::from_f64(2.5))},
                                    {Stat::NaNCount, StatValue::exact(count(0))}}),
       f64, duckdb::LogicalType::DOUBLE, "[Min: -0.0, Max: 2.5]"},
      {"floats with NaNs", with({{Stat::Min, StatValue::exact(Scalar::from_f64(0.5))}, {Stat::Max, StatValue::exact(Scalar::from_f64(2.5))},
                                 {Stat::NaNCount, StatValue::exact(count(2))}}),
       f64, duckdb::LogicalType::DOUBLE, ""},
      {"floats of a bounded NaN count", with({{Stat::Min, StatValue::exact(Scalar::from_f64(0.5))}, {Stat::Max, StatValue::exact(Scalar::from_f64(2.5))},
                                              {Stat::NaNCount, StatValue::inexact(count(0))}}),
       f64, duckdb::LogicalType::DOUBLE, ""},
      {"floats shown as another type", with({{Stat::Min, StatValue::exact(Scalar::from_f64(0.5))}, {Stat::Max, StatValue::exact(Scalar::from_f64(2.5))},
                                             {Stat::NaNCount, StatValue::exact(count(0))}}),
       f64, duckdb::LogicalType::FLOAT, ""},
  };
  for (const Case& c : cases) {
    // The same dtype goes in twice, so any mismatch a case sets up is between it and the DuckDB
    // type.
    const auto stats = column_statistics(c.stats, c.dtype, c.dtype, c.type);
    const std::string shown = stats->ToString();
    // An empty string is found in any text, so a case without bounds needs a check of its own
    // instead of this search.
    if (*c.shown != '\0') {
      EXPECT_NE(shown.find(c.shown), std::string::npos) << c.name << ": " << shown;
    } else if (c.type.IsNumeric()) {
      // HasMinMax reads numeric statistics, hence the type test before it. It needs both ends, so
      // a minimum without a maximum counts as no bounds.
      EXPECT_FALSE(duckdb::NumericStats::HasMinMax(*stats)) << c.name << ": " << shown;
    } else {
      // String statistics are checked through their printed text. The search fits the collated
      // case, whose minimum is "a"; a new string case without bounds needs a minimum starting with
      // "a", or this check can't fail for it.
      EXPECT_EQ(shown.find("Min: a"), std::string::npos) << c.name << ": " << shown;
    }
  }
}

// The constancy may be stated by IsConstant or follow from equal exact bounds, and the cases cover
// both routes and their conflict.
TEST(ColumnStatisticsTest, OnlyAnExactConstancyGivesOneDistinctValue) {
  const DType i64 = DType::primitive(PType::I64, Nullability::Nullable);
  struct Case {
    const char* name;
    StatsSet stats;
    duckdb::idx_t distinct;  // 0: unknown
  };
  // Exact bounds 4 and 4 leave one possible value, so the count is 1; 4 and 5 leave it unknown.
  // Inexact 4 and 4 aren't taken as proof, and an exact false for IsConstant outweighs equal exact
  // bounds.
  const Case cases[] = {
      {"exact true", with({{Stat::IsConstant, StatValue::exact(Scalar::from_bool(true))}}), 1},
      {"inexact true", with({{Stat::IsConstant, StatValue::inexact(Scalar::from_bool(true))}}), 0},
      {"exact false", with({{Stat::IsConstant, StatValue::exact(Scalar::from_bool(false))}}), 0},
      {"absent", StatsSet(), 0},
      {"exact bounds alike", with({{Stat::Min, StatValue::exact(Scalar::from_i64(4))}, {Stat::Max, StatValue::exact(Scalar::from_i64(4))}}), 1},
      {"inexact bounds alike", with({{Stat::Min, StatValue::inexact(Scalar::from_i64(4))}, {Stat::Max, StatValue::inexact(Scalar::from_i64(4))}}), 0},
      {"exact bounds apart", with({{Stat::Min, StatValue::exact(Scalar::from_i64(4))}, {Stat::Max, StatValue::exact(Scalar::from_i64(5))}}), 0},
      {"exact false over bounds alike",
       with({{Stat::IsConstant, StatValue::exact(Scalar::from_bool(false))}, {Stat::Min, StatValue::exact(Scalar::from_i64(4))},
             {Stat::Max, StatValue::exact(Scalar::from_i64(4))}}), 0},
  };
  for (const Case& c : cases) {
    auto stats = column_statistics(c.stats, i64, i64, duckdb::LogicalType::BIGINT);
    EXPECT_EQ(stats->GetDistinctCount(), c.distinct) << c.name;
  }
}

// Only an exact count of no nulls says the column has none: DuckDB then
// drops a filter its bounds show every row passes (a count under it reads
// nothing), which it may not where a null would fail it.
TEST(ColumnStatisticsTest, OnlyAnExactZeroNullCountSaysNoNulls) {
  // The type is nullable, so it can't rule out nulls by itself: a false below has to come from the
  // null count.
  const DType i64 = DType::primitive(PType::I64, Nullability::Nullable);
  const auto count = [](uint64_t n) { return Scalar::primitive<uint64_t>(n, Nullability::NonNullable); };
  struct Case {
    const char* name;
    StatsSet stats;
    bool can_have_null;
  };
  // An inexact zero is treated like an absent count: both leave nulls possible, which costs DuckDB
  // a shortcut but no rows.
  const Case cases[] = {
      {"exact zero", with({{Stat::NullCount, StatValue::exact(count(0))}}), false},
      {"inexact zero", with({{Stat::NullCount, StatValue::inexact(count(0))}}), true},
      {"exact three", with({{Stat::NullCount, StatValue::exact(count(3))}}), true},
      {"absent", StatsSet(), true},
  };
  for (const Case& c : cases) {
    auto stats = column_statistics(c.stats, i64, i64, duckdb::LogicalType::BIGINT);
    EXPECT_EQ(stats->CanHaveNull(), c.can_have_null) << c.name << ": " << stats->ToString();
    // Holds in all the cases, the three nulls included: without a row count, three nulls don't
    // show that the column is nothing but nulls.
    EXPECT_TRUE(stats->CanHaveNoNull()) << c.name;
  }
}

using testing::ReadTarnelTest;

// Booleans and blobs have bounds as DuckDB keeps them (a number's and a
// string's), which DuckDB answers and prunes by.
TEST_F(ReadTarnelTest, BooleansAndBlobsGiveDuckDBTheirBounds) {
  // Over rows 0 to 2999, flag is true for the 1000 multiples of 3, late turns true at row 11, and
  // b cycles through k10 to k59, 60 rows each.
  const std::string path = write_file(
      "flags", "SELECT range % 3 = 0 AS flag, range > 10 AS late, ('k' || (range % 50 + 10))::BLOB AS b "
               "FROM range(3000)");
  const std::string table = "read_tarnel('" + path + "')";
  // Gives the first cell as text. A failed query is reported and yields an empty string, so
  // GetValue isn't called on an error result and the caller's comparison fails as well.
  auto value_of = [&](const std::string& query) {
    auto result = con_->Query(query);
    EXPECT_FALSE(result->HasError()) << query << ": " << result->GetError();
    return result->HasError() ? std::string() : result->GetValue(0, 0).ToString();
  };
  // The comma after k59 pins the end of the maximum, so a longer value starting with k59 would not
  // match.
  const std::pair<const char*, const char*> bounds_of[] = {{"flag", "[Min: false, Max: true]"},
                                                          {"b", "[Min: k10, Max: k59,"}};
  for (const auto& [column, bounds] : bounds_of) {
    // stats() gives a value for each input row, and one is enough here.
    const std::string stats = value_of(std::string("SELECT stats(") + column + ") FROM " + table + " LIMIT 1");
    EXPECT_NE(stats.find(bounds), std::string::npos) << column << ": " << stats;
  }
  // The blob filters sit right at the bounds: nothing lies above k59 or below k10, yet the 60 rows
  // equal to k59 must survive pruning. NOT late keeps rows 0 to 10, which is 11; late AND flag
  // drops 0, 3, 6 and 9 from the 1000 multiples of 3, leaving 996.
  const std::pair<const char*, const char*> counts[] = {
      {"b > 'k59'::BLOB", "0"}, {"b >= 'k59'::BLOB", "60"}, {"b < 'k10'::BLOB", "0"},
      {"flag", "1000"},          {"NOT late", "11"},          {"late AND flag", "996"},
  };
  for (const auto& [where, count] : counts) {
    EXPECT_EQ(value_of("SELECT count(*) FROM " + table + " WHERE " + where), count) << where;
  }
}

TEST_F(ReadTarnelTest, OneDistinctValueOnlyWhereEveryFileHoldsTheSame) {
  // In each file k is constant while i varies, so each file on its own would give k one distinct
  // value.
  const std::string seven = write_file("seven", "SELECT 7::BIGINT AS k, range::BIGINT AS i FROM range(3000)");
  const std::string eight = write_file("eight", "SELECT 8::BIGINT AS k, range::BIGINT AS i FROM range(3000)");
  struct Case {
    std::vector<std::string> paths;
    duckdb::idx_t distinct;  // of k; 0: unknown
  };
  // One file gives 1. With both, k holds 7 and 8, so the count must fall back to unknown instead
  // of keeping either file's 1.
  const Case cases[] = {{{seven}, 1}, {{seven, eight}, 0}};
  for (const Case& c : cases) {
    // The bind and statistics functions are called directly rather than through a query, so the
    // transaction a query would have opened is supplied here.
    con_->context->RunFunctionInTransaction([&] {
      auto bind = read_tarnel::bind_files(*con_->context, session_, c.paths, read_tarnel::TarnelTableOptions{});
      // Column 0 is k, the first in both files' SELECT lists. The call borrows the bind data
      // through a raw pointer, so bind has to stay alive across it.
      auto stats = read_tarnel::statistics(*con_->context, bind.get(), 0);
      // A failed ASSERT returns from the lambda alone, which avoids the null dereference below
      // while the loop goes on to the next case.
      ASSERT_NE(stats, nullptr);
      EXPECT_EQ(stats->GetDistinctCount(), c.distinct) << c.paths.size() << " files";
    });
  }
}

}  // namespace
}  // namespace tarnel::sql
