#pragma once
// How one scan plans each of its files: the same columns, filter and choice
// of splits for every file, over the rows given. The scan plans its files
// together before it starts, and a file again when it finds that the file's
// path names another version by the time its rows are read (take_up.hpp).

#include <duckdb.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <tarnel/array/expr/expression.hpp>
#include <tarnel/io/file_pool.hpp>
#include <tarnel/scan/scan_execution.hpp>

#include "convert/row_index_filter.hpp"
#include "read_tarnel/opened_table.hpp"

namespace tarnel::sql::read_tarnel {

// A file whose scan is planned: files that statistics rule out have none.
struct PlannedFile {
  std::shared_ptr<const OpenedTable> file;
  ScanExecution scan;
  // A scan that reads no value and has no filter (count(*)): its projection,
  // evaluated over the rows the selection keeps (split_stream.hpp).
  std::optional<Expression> rows_only;
  // The rows it was planned over, picked by number or by a limit; none: all.
  std::optional<RowRanges> rows;
  // Its rows were counted out of a limit, which later files' plans took the
  // rest of.
  bool limited = false;
  FileHold hold;  // the file's descriptor, once a scan takes the file up
};

struct FilePlanner {
  duckdb::vector<duckdb::ColumnIndex> column_indexes;  // DuckDB's, as the scan reads them
  std::vector<bool> unread;                            // by position, the columns left unread
  std::optional<Expression> filter;                    // applied exactly
  bool rows_by_number = false;  // the plan's rows are picked by number (row-number filters)
  size_t threads = 1;

  // The scan of `file` over `rows` (all when none); a failure names the file.
  PlannedFile plan(std::shared_ptr<const OpenedTable> file, std::optional<RowRanges> rows) const;
};

// The rows `ranges` hold.
uint64_t row_count(const RowRanges& ranges);

}  // namespace tarnel::sql::read_tarnel
