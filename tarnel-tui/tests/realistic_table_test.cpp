// The table of real-looking columns that bench/size_vs_parquet.sh measures,
// smaller, converted with each strategy: for every column, `tn query` over the
// compressed file answers as DuckDB does over the Parquet source. The answers
// cover every value in row order, and filters that the scan pushes into the
// encodings (ranges, equality, null tests, prefixes).
#include <gtest/gtest.h>

#include <duckdb.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "duckdb_fixture.hpp"
#include "run_tn.hpp"
#include "tarnel/sql/offline_database.hpp"

namespace tarnel::tui::testing {
namespace {

namespace fs = std::filesystem;

// Enough rows for several chunks of every column, strings included.
constexpr int kRows = 70000;

void replace_all(std::string& text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

std::string table_select() {
  std::ifstream in(TARNEL_REALISTIC_TABLE_SQL);
  std::stringstream text;
  text << in.rdbuf();
  std::string sql = text.str();
  replace_all(sql, "{rows}", std::to_string(kRows));
  return sql;
}

std::string sql_literal(const std::string& value) {
  std::string out = "'";
  for (char c : value) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

struct Column {
  std::string name;
  std::string type;
};

class RealisticTable : public ::testing::TestWithParam<const char*> {
 protected:
  static void SetUpTestSuite() {
    dir_ = fs::canonical(make_scratch_dir("realistic")).string();
    parquet_ = dir_ + "/source.parquet";
    write_parquet(parquet_, table_select());
    db_ = sql::open_offline_database();
    con_ = std::make_unique<duckdb::Connection>(*db_);
    auto described = con_->Query("SELECT column_name, column_type FROM (DESCRIBE SELECT * FROM read_parquet(" +
                                 sql_literal(parquet_) + "))");
    ASSERT_FALSE(described->HasError()) << described->GetError();
    for (duckdb::idx_t row = 0; row < described->RowCount(); ++row) {
      columns_.push_back({described->GetValue(0, row).ToString(), described->GetValue(1, row).ToString()});
    }
  }
  static void TearDownTestSuite() {
    con_.reset();
    db_.reset();
    fs::remove_all(dir_);
  }

  // The value at a fraction of the sorted non-null values, as text.
  static std::string value_at(const std::string& column, double fraction) {
    const std::string c = "\"" + column + "\"";
    auto result = con_->Query("SELECT " + c + "::VARCHAR FROM read_parquet(" + sql_literal(parquet_) + ") WHERE " + c +
                              " IS NOT NULL ORDER BY " + c + " LIMIT 1 OFFSET (SELECT (count(" + c + ") * " +
                              std::to_string(fraction) + ")::BIGINT FROM read_parquet(" + sql_literal(parquet_) + "))");
    EXPECT_FALSE(result->HasError()) << result->GetError();
    return result->RowCount() == 0 ? "0" : result->GetValue(0, 0).ToString();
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
      sql += ", (SELECT count(*) || '/' || coalesce(sum(hash(file_row_number)), 0) FROM data WHERE " + where + ")";
    }
    if (column.type == "VARCHAR") {
      const std::string prefix = value_at(column.name, 0.5).substr(0, 3);
      sql += ", (SELECT count(*) FROM data WHERE " + c + " LIKE " + sql_literal(prefix + "%") + ")";
    }
    return sql + ") AS answer FROM data";
  }

  static std::string duckdb_answer(std::string sql) {
    replace_all(sql, "FROM data", "FROM read_parquet(" + sql_literal(parquet_) + ", file_row_number = true)");
    auto result = con_->Query(sql);
    EXPECT_FALSE(result->HasError()) << result->GetError() << "\n" << sql;
    return result->HasError() ? "" : result->GetValue(0, 0).ToString();
  }

  static inline std::string dir_;
  static inline std::string parquet_;
  static inline std::unique_ptr<duckdb::DuckDB> db_;
  static inline std::unique_ptr<duckdb::Connection> con_;
  static inline std::vector<Column> columns_;
};

TEST_P(RealisticTable, EveryColumnAnswersAsDuckDbOverTheParquetSource) {
  const std::string strategy = GetParam();
  const std::string dir = dir_ + "/" + strategy;
  fs::create_directories(dir);
  fs::copy_file(parquet_, dir + "/data.parquet");
  TnRun convert = run_tn({"convert", "-q", "-s", strategy, "data.parquet"}, dir);
  ASSERT_EQ(convert.status, 0) << convert.err;
  ASSERT_FALSE(columns_.empty());
  for (const Column& column : columns_) {
    SCOPED_TRACE(column.name);
    const std::string sql = answers_sql(column);
    TnRun query = run_tn({"query", "data.tarnel", "-s", sql}, dir);
    ASSERT_EQ(query.status, 0) << query.err << "\n" << sql;
    const nlohmann::json document = nlohmann::json::parse(query.out);
    ASSERT_EQ(document.at("rows").size(), 1U) << query.out;
    EXPECT_EQ(document.at("rows")[0].at("answer").get<std::string>(), duckdb_answer(sql)) << sql;
  }
}

INSTANTIATE_TEST_SUITE_P(Strategies, RealisticTable, ::testing::Values("btrblocks", "compact"));

}  // namespace
}  // namespace tarnel::tui::testing
