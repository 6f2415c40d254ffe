#pragma once
// The file one bind of read_tarnel opened, which every scan of that bind
// shares: built complete at bind time and never changed once shared.

#include <duckdb.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <tarnel/array/arrow/c_schema.hpp>
#include <tarnel/array/expr/expression.hpp>
#include <tarnel/file/footer/file_statistics.hpp>
#include <tarnel/file/open/tarnel_file.hpp>
#include <tarnel/io/file_pool.hpp>
#include <tarnel/io/runtime.hpp>
#include <tarnel/layout/layout.hpp>
#include <tarnel/session/session.hpp>

#include "convert/table_filters.hpp"
#include "read_tarnel/column_names.hpp"

namespace tarnel::sql::read_tarnel {

struct ReadVersion;

// A file's value of each partition column (hive_partitions.hpp). One that
// its folder's text does not give (no cast to the column's type, or no
// UTF-8) is NULL here, with the failure a statement that reads the value
// reports: as DuckDB's Parquet reader, those of other columns read on.
struct PartitionValues {
  std::vector<duckdb::Value> values;  // by partition column
  std::vector<std::string> failures;  // by partition column, empty where it cast; empty when all did

  // Fails with the failure of the value of partition column `column`, if any.
  void check_read(size_t column) const;
};

struct OpenedTable {
  TarnelSession session;
  RuntimeHandle runtime;
  std::string path;  // as the query named it, for messages
  LayoutReaderRef reader;
  DType dtype;           // the file's struct type
  DType visible;         // the table's, as DuckDB is shown it (convert/visible_types.hpp)
  arrow::Schema schema;  // one field per column of `visible`
  // How the file names the table's columns and members where it spells them
  // otherwise (column_names.hpp).
  FileSpelling spelling;
  duckdb::vector<duckdb::LogicalType> types;  // DuckDB's type of each column
  uint64_t rows = 0;
  std::optional<FileStatistics> statistics;  // one set per column; of a file of many, in `file`'s footer
  size_t max_in_flight = 4;
  bool predicate_pushdown = true;
  // Of a table over several files: whether each column is in every file,
  // of one type in each. Filters on one that is not stay with DuckDB (the
  // files without it read it as nulls; a file whose type differs has its
  // values cast to the table's). Empty for one file.
  std::vector<bool> in_every_file;
  // Keeps the file in use while scans of it may run (persistent/footer_cache.hpp).
  std::shared_ptr<const void> in_use;
  // The table columns whose values the paths give (hive_partitions.hpp),
  // alike in every file, and this file's value of each.
  std::vector<duckdb::column_t> partition_columns;
  PartitionValues partition_values;
  uint64_t file_index = 0;  // its place in the scan's list of files, among those left
  // Of a table over several files, the file itself, whose scans build
  // readers of their own (scan_reader).
  std::optional<TarnelFile> file;
  PooledFileRef local_file;  // of a local file, the descriptor its reads go through
  bool segments_in_memory = false;  // its open read every segment (TarnelFile::segments_in_memory)
  std::shared_ptr<ReadVersion> read_version;  // shared by the scans of the bind
};

// Which version of a file the scans of one bind read (take_up.hpp),
// shared by them: DuckDB's late materialization scans the files twice,
// fetching in the second the rows the first found.
struct ReadVersion {
  std::mutex mutex;   // guards what follows
  bool read = false;  // a scan has taken the file up
  // The version read in place of the one bound, once its path named another.
  std::shared_ptr<const OpenedTable> instead;
};

// The reader a scan of `file` reads through. Over several files a filtered
// scan has one of its own: what a reader works out as it prunes and filters
// (zone maps, masks, decoded dictionaries) then goes with the file's stream
// once the scan moves past the file, where the bind's reader, alive to the
// statement's end, kept it for every file at once. A scan without a filter
// works out little of it, and one more reader for each of thousands of
// files, built as the scan is planned, would cost more.
TarnelResult<LayoutReaderRef> scan_reader(const OpenedTable& file, bool filtered);

// Which of the table's partition columns column `column` is; none for the
// files' own columns.
std::optional<size_t> partition_index(const OpenedTable& table, duckdb::column_t column);

// Whether the file's statistics alone show that no row of it passes
// `filter` (over the table's names); a failure of the check is the scan's
// to report.
bool ruled_out(const OpenedTable& file, const Expression& filter);
// `ruled_out` of each of `files`, by place (1: ruled out); many files are
// checked on a few threads.
std::vector<char> ruled_out_files(const std::vector<std::shared_ptr<const OpenedTable>>& files,
                                  const Expression& filter);

// Column `column` of the table as filters name it.
std::optional<FilterColumn> table_column(const OpenedTable& table, duckdb::idx_t column);
// The name DuckDB shows of the table's column `column` (one of `schema`'s),
// which each file's spelling knows (`dtype`, a file's type where the table
// is of one file, may name it otherwise).
FieldName table_column_name(const OpenedTable& table, size_t column);

// Whether filters may name the column at all (every file has it, and not
// from its path); what they may do with its values is the converter's.
bool may_take_filters(const OpenedTable& table, duckdb::idx_t column);

// The filters DuckDB gave a scan of `column_ids` (keyed by position in it):
// those the scan applies exactly (when `push`), and those left to DuckDB's
// evaluation.
SplitTableFilters split_scan_filters(const OpenedTable& table, const duckdb::TableFilterSet& filters,
                                     const duckdb::vector<duckdb::column_t>& column_ids, bool push);

}  // namespace tarnel::sql::read_tarnel
