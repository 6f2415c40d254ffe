#pragma once
// Writes Parquet test files with DuckDB.

#include <string>

namespace tarnel::tui::testing {

// Runs `COPY (select_sql) TO 'path' (FORMAT parquet, <options>)`; fails the test on error.
void write_parquet(const std::string& path, const std::string& select_sql, const std::string& options = "");

// `<stem>.parquet` of `select_sql` in `dir`, and the `<stem>.tarnel` that
// `tn convert` made of it; fails the test when the convert fails.
void convert_in(const std::string& dir, const std::string& stem, const std::string& select_sql);

// A fresh scratch directory (its canonical path) holding `<stem>.parquet` of
// `select_sql` and the `<stem>.tarnel` that `tn convert` made of it; fails
// the test when the convert fails.
std::string converted_scratch_dir(const std::string& label, const std::string& stem, const std::string& select_sql);

// The SELECT of a table in testing/data (`path`), of `rows` rows.
std::string table_sql(const std::string& path, int rows);

// Runs statements in a fresh in-memory database; returns DuckDB's error or "".
std::string run_duckdb(const std::string& sql);

}  // namespace tarnel::tui::testing
