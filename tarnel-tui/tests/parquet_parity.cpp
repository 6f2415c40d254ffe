/*
 * Builds queries whose one text answer can be compared between `tn query` and DuckDB, and runs
 * them on both sides. The helpers turn conditions into row counts and hashes, joined into a single
 * text that can be split again. On DuckDB's side `FROM data` is rewritten to read the Parquet
 * file, while `tn` runs as a process on a file that has to be converted first, and its JSON output
 * is parsed. Failed runs are recorded as test failures and give an empty result, so the caller
 * goes on.
 */
#include "parquet_parity.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "run_tn.hpp"
#include "tarnel/sql/offline_database.hpp"

namespace tarnel::tui::testing {

// Doubles each single quote: it's becomes 'it''s'.
std::string sql_literal(const std::string& value) {
  std::string out = "'";
  for (char c : value) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

// The search resumes after the inserted text, so a `to` that contains `from` is not replaced
// again. `from` must not be empty, as it would be found at every position.
void replace_all(std::string& text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// The sum does not depend on the order in which rows are read. Without rows it is NULL, which
// would make the whole text NULL, so `coalesce` turns it into "0/0".
std::string row_set_sql(const std::string& where) {
  return "(SELECT count(*) || '/' || coalesce(sum(hash(file_row_number)), 0) FROM data WHERE " + where + ")";
}

std::string row_sets_sql(const std::vector<std::string>& conditions, const std::string& separator) {
  std::string sql = "SELECT concat_ws(" + sql_literal(separator);
  for (const std::string& where : conditions) sql += ", " + row_set_sql(where);
  return sql + ") AS answer";
}

// Starts with one text, so an empty answer gives one empty string, and "a||b" gives "a", "" and
// "b".
std::vector<std::string> split_answer(const std::string& answer, char separator) {
  std::vector<std::string> texts{""};
  for (char c : answer) {
    if (c == separator) {
      texts.emplace_back();
    } else {
      texts.back() += c;
    }
  }
  return texts;
}

// The connection is made from `db_`, which is declared before `con_` and therefore built first and
// destroyed last.
ParquetParity::ParquetParity(std::string parquet)
    : parquet_(std::move(parquet)),
      db_(sql::open_offline_database(sql::DatabaseSettings{})),
      con_(std::make_unique<duckdb::Connection>(*db_)) {}

std::string ParquetParity::duckdb_answer(std::string sql) const {
  replace_all(sql, "FROM data", "FROM read_parquet(" + sql_literal(parquet_) + ", file_row_number = true)");
  auto result = con_->Query(sql);
  EXPECT_FALSE(result->HasError()) << result->GetError() << "\n" << sql;
  return result->HasError() ? "" : result->GetValue(0, 0).ToString();
}

// Runs `sql` as it stands: unlike in `duckdb_answer`, `FROM data` is not rewritten.
std::vector<std::vector<std::string>> ParquetParity::duckdb_rows(const std::string& sql) const {
  auto result = con_->Query(sql);
  EXPECT_FALSE(result->HasError()) << result->GetError() << "\n" << sql;
  std::vector<std::vector<std::string>> rows;
  if (result->HasError()) return rows;
  for (duckdb::idx_t row = 0; row < result->RowCount(); ++row) {
    rows.emplace_back();
    for (duckdb::idx_t column = 0; column < result->ColumnCount(); ++column) {
      rows.back().push_back(result->GetValue(column, row).ToString());
    }
  }
  return rows;
}

bool ParquetParity::convert_into(const std::string& dir, const std::string& strategy) const {
  std::filesystem::create_directories(dir);
  // Throws when `dir` already holds a data.parquet, so each conversion needs a folder of its own.
  std::filesystem::copy_file(parquet_, dir + "/data.parquet");
  TnRun convert = run_tn({"convert", "-q", "-s", strategy, "data.parquet"}, dir);
  EXPECT_EQ(convert.status, 0) << convert.err;
  return convert.status == 0;
}

std::string ParquetParity::tn_answer(const std::string& dir, const std::string& file, const std::string& sql) {
  TnRun query = run_tn({"query", file, "-s", sql}, dir);
  EXPECT_EQ(query.status, 0) << query.err << "\n" << sql;
  if (query.status != 0) return "";
  const nlohmann::json document = nlohmann::json::parse(query.out);
  EXPECT_EQ(document.at("rows").size(), 1U) << query.out;
  // `get` throws unless `answer` is a JSON string, so queries must cast numbers to text.
  return document.at("rows").empty() ? "" : document.at("rows")[0].at("answer").get<std::string>();
}

}  // namespace tarnel::tui::testing
