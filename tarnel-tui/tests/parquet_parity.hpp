#pragma once
// Answers of one query over the table `data`, taken twice: by `tn query`
// over a converted Tarnel file and by DuckDB over the Parquet file it came
// from. The query returns one row whose column `answer` is text, so the two
// compare as strings.

#include <memory>
#include <string>
#include <vector>

#include <duckdb.hpp>

namespace tarnel::tui::testing {

// `value` as an SQL string literal.
std::string sql_literal(const std::string& value);

// `text` with every `from` replaced by `to`.
void replace_all(std::string& text, const std::string& from, const std::string& to);

// How many rows of `data` `where` holds for, and a hash of which ones, as
// one text: a scalar subquery.
std::string row_set_sql(const std::string& where);

// One text per condition: how many rows of `data` it holds for, and a hash
// of which ones, joined by `separator` under the name `answer`.
std::string row_sets_sql(const std::vector<std::string>& conditions, const std::string& separator = "|");

// An answer of texts joined by `separator`, one text each again.
std::vector<std::string> split_answer(const std::string& answer, char separator = '|');

class ParquetParity {
 public:
  explicit ParquetParity(std::string parquet);

  const std::string& parquet() const { return parquet_; }
  // DuckDB's answer with `data` read from the Parquet file (with its row
  // numbers as `file_row_number`); "" after a failed test check.
  std::string duckdb_answer(std::string sql) const;
  // Every row of `sql` by DuckDB, as text, one string per column.
  std::vector<std::vector<std::string>> duckdb_rows(const std::string& sql) const;

  // The Parquet source copied into `dir` as "data.parquet" and converted
  // there by `tn convert -q -s strategy` into "data.tarnel"; false after a
  // failed test check.
  bool convert_into(const std::string& dir, const std::string& strategy) const;

  // `tn query` over `file` in `dir`; "" after a failed test check.
  static std::string tn_answer(const std::string& dir, const std::string& file, const std::string& sql);

 private:
  std::string parquet_;
  std::unique_ptr<duckdb::DuckDB> db_;
  std::unique_ptr<duckdb::Connection> con_;
};

}  // namespace tarnel::tui::testing
