// The table of real-looking columns that bench/size_vs_parquet.sh measures,
// smaller, converted with each strategy: for every column, `tn query` over the
// compressed file answers as DuckDB does over the Parquet source. The answers
// cover every value in row order, and filters that the scan pushes into the
// encodings (ranges, equality, null tests, prefixes).
#include <gtest/gtest.h>

#include <filesystem>

#include "duckdb_fixture.hpp"
#include "parquet_parity.hpp"
#include "run_tn.hpp"

namespace tarnel::tui::testing {
namespace {

namespace fs = std::filesystem;

// Enough rows for several chunks of every column, strings included.
constexpr int kRows = 70000;

std::string table_select(int rows = kRows) { return table_sql(TARNEL_REALISTIC_TABLE_SQL, rows); }

struct Column {
  std::string name;
  std::string type;
};

class RealisticTable : public ::testing::TestWithParam<const char*> {
 protected:
  static void SetUpTestSuite() {
    dir_ = fs::canonical(make_scratch_dir("realistic")).string();
    write_parquet(dir_ + "/source.parquet", table_select());
    parity_ = std::make_unique<ParquetParity>(dir_ + "/source.parquet");
    const std::string source = "read_parquet(" + sql_literal(parity_->parquet()) + ")";
    for (const std::vector<std::string>& row :
         parity_->duckdb_rows("SELECT column_name, column_type FROM (DESCRIBE SELECT * FROM " + source + ")")) {
      columns_.push_back({row.at(0), row.at(1)});
    }
  }
  static void TearDownTestSuite() {
    parity_.reset();
    fs::remove_all(dir_);
  }

  // The value at a fraction of the sorted non-null values, as text.
  static std::string value_at(const std::string& column, double fraction) {
    const std::string c = "\"" + column + "\"";
    const std::string source = "read_parquet(" + sql_literal(parity_->parquet()) + ")";
    const std::vector<std::vector<std::string>> rows =
        parity_->duckdb_rows("SELECT " + c + "::VARCHAR FROM " + source + " WHERE " + c + " IS NOT NULL ORDER BY " + c +
                            " LIMIT 1 OFFSET (SELECT (count(" + c + ") * " + std::to_string(fraction) +
                            ")::BIGINT FROM " + source + ")");
    return rows.empty() ? "0" : rows[0].at(0);
  }

  // One row, one text: every answer about the column, over the table `data`.
  static std::string answers_sql(const Column& column) {
    const std::string c = "\"" + column.name + "\"";
    const std::string mid = sql_literal(value_at(column.name, 0.5));
    const std::string low = sql_literal(value_at(column.name, 0.25));
    const std::string high = sql_literal(value_at(column.name, 0.75));
    std::string sql = "SELECT concat_ws('|', count(*), count(" + c + "), min(" + c + ")::VARCHAR, max(" + c +
                      ")::VARCHAR, sum(hash(file_row_number, " + c + "::VARCHAR))";
    for (const std::string& where : {c + " < " + mid, c + " = " + mid, c + " BETWEEN " + low + " AND " + high,
                                     c + " IS NULL", c + " > " + high}) {
      sql += ", " + row_set_sql(where);
    }
    if (column.type == "VARCHAR") {
      const std::string prefix = value_at(column.name, 0.5).substr(0, 3);
      sql += ", (SELECT count(*) FROM data WHERE " + c + " LIKE " + sql_literal(prefix + "%") + ")";
    }
    return sql + ") AS answer FROM data";
  }

  static inline std::string dir_;
  static inline std::unique_ptr<ParquetParity> parity_;
  static inline std::vector<Column> columns_;
};

TEST_P(RealisticTable, EveryColumnAnswersAsDuckDbOverTheParquetSource) {
  const std::string strategy = GetParam();
  const std::string dir = dir_ + "/" + strategy;
  ASSERT_TRUE(parity_->convert_into(dir, strategy));
  ASSERT_FALSE(columns_.empty());
  for (const Column& column : columns_) {
    SCOPED_TRACE(column.name);
    const std::string sql = answers_sql(column);
    EXPECT_EQ(ParquetParity::tn_answer(dir, "data.tarnel", sql), parity_->duckdb_answer(sql)) << sql;
  }
}

INSTANTIATE_TEST_SUITE_P(Strategies, RealisticTable, ::testing::Values("btrblocks", "compact"));

// A million rows on one worker: the columns' writers wait on each other's
// places in the write order, so a writer that held its place while it waited
// for more input (to learn whether its chunk was the last) hung the convert.
TEST(RealisticTableOnOneWorker, AMillionRowsConvertAndAnswerAsTheSource) {
  const std::string dir = fs::canonical(make_scratch_dir("realistic_one_worker")).string();
  write_parquet(dir + "/data.parquet", table_select(1000000));
  ::setenv("TARNEL_WORKER_THREADS", "1", 1);
  const TnRun run = run_tn({"convert", "-q", dir + "/data.parquet"});
  ::unsetenv("TARNEL_WORKER_THREADS");
  ASSERT_EQ(run.status, 0) << run.err;
  const ParquetParity parity(dir + "/data.parquet");
  const std::string sql =
      "SELECT concat_ws('|', count(*), count(DISTINCT status), sum(hash(file_row_number, url, comment, status))) "
      "AS answer FROM data";
  EXPECT_EQ(ParquetParity::tn_answer(dir, "data.tarnel", sql), parity.duckdb_answer(sql));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tarnel::tui::testing
