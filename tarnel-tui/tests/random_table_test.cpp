// Random tables (every recipe of random_columns.hpp as one column, in two
// tables of half of them, 65,537 rows: past one chunk), written as Parquet
// through DuckDB, converted by `tn convert` with each strategy: `tn query`
// over the Tarnel file answers as DuckDB does over the Parquet file, for
// every column: counts, extremes, a hash of every value in row order, and
// filters that the scan pushes into the encodings (ranges, equality, null
// tests, and NaN for floats), also against constants far outside the
// column's values.
//
// CI runs seed 1 (under the sanitizer with half the columns); more seeds
// are one environment variable (a failure names
// its seed and column; TARNEL_RANDOM_SEED=<n> starts at seed n):
//
//     TARNEL_RANDOM_SEEDS=20 build/release/tarnel-tui/tarnel-tui-tests --gtest_filter='*RandomTable*'
#include <gtest/gtest.h>

#include <duckdb.hpp>
#include <duckdb/function/table/arrow.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "parquet_parity.hpp"
#include "run_tn.hpp"
#include "tarnel/array/arrays/struct/struct.hpp"
#include "tarnel/sql/offline_database.hpp"
#include "tarnel/testing/duckdb_arrow.hpp"
#include "tarnel/testing/duckdb_table_of_array.hpp"
#include "tarnel/testing/random_columns.hpp"
#include "tarnel/testing/random_seeds.hpp"
#include "tarnel/tui/launch.hpp"

namespace tarnel::tui::testing {
namespace {

namespace fs = std::filesystem;

constexpr uint64_t kRows = 65537;

// The columns go in two shares, each table a test of its own: one of every
// column took a third of a test's time in the release build on a busy
// machine.
constexpr size_t kShares = 2;

// Every recipe and nanosecond timestamps (as Parquet carries them); the
// sanitizer build takes every other one, alternating with the seed. Of
// those, every `kShares`th from `share` on.
std::vector<test::ColumnRecipe> recipes_of(uint64_t seed, size_t share) {
  std::vector<test::ColumnRecipe> all = test::column_recipes();
  all.push_back({test::Column::TimestampNs, test::Shape::NarrowOutliers, 0.1});
  all.push_back({test::Column::TimestampNs, test::Shape::Sequence, -1});
  std::vector<test::ColumnRecipe> taken;
  if (test::kSanitizedBuild) {
    for (size_t i = seed % 2; i < all.size(); i += 2) taken.push_back(all[i]);
  } else {
    taken = std::move(all);
  }
  std::vector<test::ColumnRecipe> shared;
  for (size_t i = share; i < taken.size(); i += kShares) shared.push_back(taken[i]);
  return shared;
}

// The random columns of `seed` in `share` as one table, handed to DuckDB
// through Arrow and copied to `parquet`; an error text, or "".
std::string write_random_table(uint64_t seed, size_t share, const std::string& parquet) {
  const TarnelSession session = make_program_session();
  std::vector<ArrayRef> columns;
  std::vector<FieldName> names;
  for (const test::ColumnRecipe& recipe : recipes_of(seed, share)) {
    columns.push_back(test::random_column(recipe, kRows, seed));
    names.push_back(test::recipe_name(recipe));
  }
  TarnelResult<ArrayRef> table = StructArray::new_unchecked(FieldNames(std::move(names)), std::move(columns), kRows, Validity::non_nullable());
  if (!table.ok()) return table.error().to_string();
  const std::unique_ptr<duckdb::DuckDB> db = sql::open_offline_database(sql::DatabaseSettings{});
  duckdb::Connection con(*db);
  if (TarnelResult<void> made = test::create_duckdb_table(con, session, *table, "generated"); !made.ok()) {
    return made.error().to_string();
  }
  auto copied = con.Query("COPY generated TO " + sql_literal(parquet) + " (FORMAT parquet)");
  return copied->HasError() ? copied->GetError() : "";
}

// A strategy, and the share of the columns its table holds.
struct TableOf {
  const char* strategy;
  size_t share;
};

class RandomTable : public ::testing::TestWithParam<TableOf> {
 protected:
  static void SetUpTestSuite() { dir_ = fs::canonical(make_scratch_dir("random_table")).string(); }
  static void TearDownTestSuite() { fs::remove_all(dir_); }

  // The Parquet file of `seed` and `share`; "" after a failed check.
  static std::string source_of(uint64_t seed, size_t share) {
    const std::string path = dir_ + "/seed" + std::to_string(seed) + "_" + std::to_string(share) + ".parquet";
    if (!fs::exists(path)) {
      const std::string error = write_random_table(seed, share, path);
      EXPECT_EQ(error, "");
      if (!error.empty()) return "";
    }
    return path;
  }

  // The value at a fraction of the sorted non-null values, as an SQL literal.
  static std::string value_at(const ParquetParity& parity, const std::string& c, double fraction) {
    const std::string source = "read_parquet(" + sql_literal(parity.parquet()) + ")";
    const auto rows = parity.duckdb_rows("SELECT " + c + "::VARCHAR FROM " + source + " WHERE " + c +
                                         " IS NOT NULL ORDER BY " + c + " LIMIT 1 OFFSET (SELECT (count(" + c + ") * " +
                                         std::to_string(fraction) + ")::BIGINT FROM " + source + ")");
    return rows.empty() ? "NULL" : sql_literal(rows[0].at(0));
  }

  // Every answer about one column as one text (an expression over the table `data`).
  static std::string answers_of(const ParquetParity& parity, const std::string& name, const std::string& type) {
    const std::string c = "\"" + name + "\"";
    const std::string low = value_at(parity, c, 0.25), mid = value_at(parity, c, 0.5), high = value_at(parity, c, 0.75);
    const std::string first = value_at(parity, c, 0.0);
    // Any NaN is the largest value; which of them max() shows is not said.
    std::string sql = "concat_ws('|', count(*), count(" + c + "), min(" + c + ")::VARCHAR, replace(max(" + c +
                      ")::VARCHAR, '-nan', 'nan'), sum(hash(file_row_number, " + c + "::VARCHAR))";
    std::vector<std::string> filters{c + " < " + mid,  c + " = " + mid,    c + " BETWEEN " + low + " AND " + high,
                                     c + " IS NULL",   c + " > " + high,   c + " <= " + first,
                                     c + " != " + mid, c + " >= " + low};
    // (Not `= 0`: DuckDB's own Parquet reader misses -0.0 rows there on dictionary pages.)
    if (type == "DOUBLE" || type == "FLOAT") {
      filters.push_back(c + " = 'NaN'");
      filters.push_back(c + " < 'Infinity'");
      filters.push_back(c + " > '-Infinity'");
    }
    const std::vector<std::string> far = far_constants(type);
    for (const std::string& constant : far) {
      for (const char* op : {" < ", " <= ", " = ", " <> ", " >= ", " > "}) filters.push_back(c + op + constant);
    }
    if (!far.empty()) {
      filters.push_back(c + " BETWEEN " + far.front() + " AND " + far.back());
      filters.push_back(c + " BETWEEN " + far.front() + " AND " + mid);
      filters.push_back(c + " BETWEEN " + mid + " AND " + far.back());
    }
    for (const std::string& where : filters) sql += ", " + row_set_sql(where);
    return sql + ")";
  }

  // Constants far outside the values of a column of DuckDB type `type`,
  // lowest first: outside every small unsigned range, for timestamps at
  // midnight days that neither 8 bits around the epoch nor 16 unsigned bits
  // hold, and for nanoseconds the type's least and greatest value and an
  // instant of its first day, which DuckDB cannot print yet compares with
  // (temporal_constants_test.cpp has every unit's edges). A comparison with
  // one answers from the constant where the stored type cannot hold it.
  static std::vector<std::string> far_constants(const std::string& type) {
    static const char* const kIntegers[] = {"TINYINT", "SMALLINT", "INTEGER", "BIGINT",
                                            "UTINYINT", "USMALLINT", "UINTEGER", "UBIGINT"};
    for (const char* integer : kIntegers) {
      if (type == integer) return {"-8589934592", "8589934592"};
    }
    if (type == "DOUBLE" || type == "FLOAT") return {"-1e300", "1e300"};
    if (type.starts_with("DECIMAL")) return {"-100000000000000000000", "100000000000000000000"};
    if (type == "TIMESTAMP") {
      return {"DATE '1960-01-01'", "TIMESTAMP '1970-06-01'", "TIMESTAMP '2200-01-02'"};
    }
    if (type == "TIMESTAMP_NS") {
      return {"make_timestamp_ns(-9223372036854775806)", "TIMESTAMP '1677-09-21 00:12:44'",
              "make_timestamp_ns(9223372036854775806)"};
    }
    return {};
  }

  static inline std::string dir_;
};

TEST_P(RandomTable, EveryColumnAnswersAsDuckDbOverTheParquetFile) {
  const std::string strategy = GetParam().strategy;
  const size_t share = GetParam().share;
  for (const uint64_t seed : test::random_seeds()) {
    SCOPED_TRACE(::testing::Message() << "seed " << seed << " (TARNEL_RANDOM_SEED=" << seed << " TARNEL_RANDOM_SEEDS=1)");
    const std::string source = source_of(seed, share);
    ASSERT_NE(source, "");
    const ParquetParity parity(source);
    const std::string dir = dir_ + "/" + strategy + std::to_string(seed) + "_" + std::to_string(share);
    ASSERT_TRUE(parity.convert_into(dir, strategy));
    const auto columns = parity.duckdb_rows("SELECT column_name, column_type FROM (DESCRIBE SELECT * FROM read_parquet(" +
                                            sql_literal(source) + "))");
    ASSERT_EQ(columns.size(), recipes_of(seed, share).size());
    std::string sql = "SELECT concat_ws('#'";
    for (const std::vector<std::string>& column : columns) sql += ", " + answers_of(parity, column.at(0), column.at(1));
    sql += ") AS answer FROM data";
    // The answers of every column in one query (one `tn query`), one text per column.
    const std::vector<std::string> ours = split_answer(ParquetParity::tn_answer(dir, "data.tarnel", sql), '#');
    const std::vector<std::string> theirs = split_answer(parity.duckdb_answer(sql), '#');
    ASSERT_EQ(ours.size(), theirs.size());
    ASSERT_EQ(theirs.size(), columns.size());
    for (size_t i = 0; i < columns.size(); ++i) {
      EXPECT_EQ(ours[i], theirs[i]) << columns[i].at(0) << ": " << answers_of(parity, columns[i].at(0), columns[i].at(1));
    }
  }
}

// GoogleTest shows a table by its strategy and share.
void PrintTo(const TableOf& table, std::ostream* out) { *out << table.strategy << ", columns " << table.share; }

std::vector<TableOf> every_table() {
  std::vector<TableOf> out;
  for (const char* strategy : {"btrblocks", "compact"}) {
    for (size_t share = 0; share < kShares; ++share) out.push_back({strategy, share});
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(Strategies, RandomTable, ::testing::ValuesIn(every_table()),
                         [](const ::testing::TestParamInfo<TableOf>& info) {
                           return std::string(info.param.strategy) + "_columns_" + std::to_string(info.param.share);
                         });

}  // namespace
}  // namespace tarnel::tui::testing
