#pragma once
// What one scan of read_tarnel reads: DuckDB's column indexes become the
// scan's projection, one field read per column (the struct reader fetches
// only those, and of a struct column only the fields DuckDB names), and the
// Arrow type its rows are exported as.

#include <duckdb.hpp>

#include <utility>
#include <vector>

#include <tarnel/array/arrow/c_schema.hpp>
#include <tarnel/array/expr/expression.hpp>

#include "convert/table_filters.hpp"
#include "read_tarnel/opened_table.hpp"

namespace tarnel::sql::read_tarnel {

struct ScanProjection {
  Expression projection;
  arrow::DataType batch_type;  // a struct of one field per column of DuckDB's
  bool row_numbers = false;    // whether it returns the row numbers
  bool reads_values = false;   // whether it reads any of the file's values
  // The columns (by position) whose text or bytes are read in this file's
  // form and then take the table's, given here (text_or_bytes.hpp).
  std::vector<std::pair<size_t, DType>> forms;
};

// The projection of a scan of `column_indexes` (DuckDB's, in output order)
// over `table`, a file whose own type is `table.dtype` and whose columns,
// shared by every file of the scan, are `table.schema`. Of a struct column
// whose index names fields, only those are read, the others are nulls.
// The columns at the positions `unread` marks are left out unread, as are
// the places of the columns the paths give: a field of the null type each,
// which DuckDB's conversion skips; the row id of count(*) has no field.
ScanProjection project_columns(const OpenedTable& table, const duckdb::vector<duckdb::ColumnIndex>& column_indexes,
                               const std::vector<bool>& unread);

// The positions of `input.column_ids` whose values DuckDB never reads:
// columns it filters on but does not return, when the scan applies their
// filters itself, and those `plan_unread` (by position; empty when not known)
// marks as read by nothing above the scan. A filter column is otherwise read
// a second time, after the filter, only to be converted and left out.
std::vector<bool> unread_columns(const duckdb::TableFunctionInitInput& input, const std::vector<bool>& plan_unread,
                                 const std::vector<KeptTableFilter>& kept);

}  // namespace tarnel::sql::read_tarnel
