/*
 * Builds test inputs in two steps: an in-process DuckDB writes a query's rows to Parquet, then `tn
 * convert` turns that file into a `.tarnel` beside it.
 */
#include "duckdb_fixture.hpp"

#include <duckdb.hpp>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <tarnel/sql/offline_database.hpp>

#include "parquet_parity.hpp"
#include "run_tn.hpp"

namespace tarnel::tui::testing {

std::string run_duckdb(const std::string& sql) {
  const std::unique_ptr<duckdb::DuckDB> db = sql::open_offline_database(sql::DatabaseSettings{});
  duckdb::Connection con(*db);
  auto result = con.Query(sql);
  return result->HasError() ? result->GetError() : "";
}

void write_parquet(const std::string& path, const std::string& select_sql, const std::string& options) {
  // Options join the format inside one pair of parentheses: "ROW_GROUP_SIZE 2048" gives `(FORMAT
  // parquet, ROW_GROUP_SIZE 2048)`, and empty options add no comma.
  std::string sql = "COPY (" + select_sql + ") TO '" + path + "' (FORMAT parquet" +
                    (options.empty() ? "" : ", " + options) + ")";
  std::string error = run_duckdb(sql);
  // A fatal assertion returns from this function only, so callers carry on unless they check
  // HasFatalFailure.
  ASSERT_EQ(error, "") << sql;
}

void convert_in(const std::string& dir, const std::string& stem, const std::string& select_sql) {
  write_parquet(dir + "/" + stem + ".parquet", select_sql);
  const TnRun convert = run_tn({"convert", "-q", stem + ".parquet"}, dir);
  ASSERT_EQ(convert.status, 0) << convert.err;
}

std::string converted_scratch_dir(const std::string& label, const std::string& stem, const std::string& select_sql) {
  const std::string dir = std::filesystem::canonical(make_scratch_dir(label)).string();
  // The path is returned even when this fails, so a caller has to check for a fatal failure before
  // using the files.
  convert_in(dir, stem, select_sql);
  return dir;
}

std::string table_sql(const std::string& path, int rows) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  std::string sql = text.str();
  // With 500 rows, `range({rows})` becomes `range(500)`.
  replace_all(sql, "{rows}", std::to_string(rows));
  return sql;
}

}  // namespace tarnel::tui::testing
