#pragma once
// The bind of read_tarnel: the file opened (its footer cached for the binds
// after it), its columns as DuckDB's types, and what DuckDB asks of a bound
// scan before running it.

#include <duckdb.hpp>
#include <duckdb/common/multi_file/multi_file_options.hpp>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <tarnel/array/expr/expression.hpp>
#include <tarnel/scan/selection.hpp>
#include <tarnel/session/session.hpp>

#include "convert/row_index_filter.hpp"
#include "read_tarnel/duckdb_arrow_scan.hpp"
#include "read_tarnel/opened_table.hpp"
#include "read_tarnel/table_options.hpp"

namespace tarnel::sql::read_tarnel {

class TableStream;

// The rows a LIMIT (with its OFFSET) right above the scan keeps, in scan
// order: those past the first `offset`, at most `count`.
struct ScanLimit {
  uint64_t offset = 0;
  uint64_t count = 0;
};

// One bind of the table function: the files, and the filters taken from
// DuckDB's plan that are not table filters. It makes each scan's stream
// itself (init_global), so DuckDB's Arrow stream factory is never asked.
struct TarnelBindData final : ArrowBindData {
  TarnelBindData() : ArrowBindData(&no_factory, 0) {}
  ~TarnelBindData() override;
  // The table as DuckDB sees it, set by the bind before any scan: of one
  // file, that file; of several, their merged columns (its reader and
  // statistics are the first file's, its rows their sum).
  std::shared_ptr<const OpenedTable> table;
  // Each file opened so far, in scan order, with the table's columns and
  // its own type; those of `unopened` follow once opened_files opens them.
  mutable std::vector<std::shared_ptr<const OpenedTable>> files;
  // Files a table of the first file's columns (union_by_name off) has not
  // opened yet, in scan order after `files`: filters on the paths' values
  // rule them out before their footers are read.
  struct UnopenedFile {
    std::string path;
    PartitionValues partition_values;
    uint64_t file_index = 0;
  };
  mutable std::vector<UnopenedFile> unopened;
  // Every file the bind names, as it names them: what the statement reads
  // (statement_reads.hpp).
  std::vector<std::string> paths;
  uint64_t footer_initial_read_size = 65535;
  // Of several files: each column's statistics summed over them (none where
  // nothing is known).
  mutable std::vector<duckdb::unique_ptr<duckdb::BaseStatistics>> column_statistics;
  std::vector<Expression> plan_filters;  // over the table's columns, each applied exactly
  // Without predicate push-down: the plan's filters that convert, which
  // DuckDB applies, but which still rule whole files out.
  std::vector<Expression> prune_filters;
  std::optional<RowRanges> row_ranges;   // the rows the plan's row-number filters keep
  std::optional<ScanLimit> limit;        // the plan's LIMIT, when the scan may apply it (plan_pushdown.hpp)
  // By position of the scan's columns: those whose values nothing above the
  // scan reads (plan_pushdown.hpp); empty when not known.
  std::vector<bool> unread_columns;
  // Whether what DuckDB does with the scan's rows costs little beside their
  // decoding (plan_pushdown.hpp): the scan's own work then sizes its threads.
  bool light_consumer = false;
  bool projection_pushdown = false;      // whether the scan computes the struct fields DuckDB reads
  duckdb::arrow_column_map_t arrow_columns;  // the Arrow types of the columns and of the row number
  duckdb::vector<std::string> names;         // of the table's columns, those of the paths last
  duckdb::MultiFileOptions hive;             // how the paths give columns (hive_partitions.hpp)

 private:
  mutable std::mutex opening_;  // over `files`, `unopened` and `column_statistics` while files open

 public:

  // Every file left, those of `unopened` opened first (each must have the
  // table's columns). DuckDB binds and plans on one thread, yet scans of one
  // bind may start on several.
  const std::vector<std::shared_ptr<const OpenedTable>>& opened_files(duckdb::ClientContext& context) const;
  // The rows of the largest file: row numbers count per file, so none is
  // past them. Opens every file.
  uint64_t largest_file_rows(duckdb::ClientContext& context) const;

  // A bind of its own over the same files, for a second scan of them in one
  // plan (DuckDB's late materialization): each scan's projection and limits
  // are set on its own copy. The Arrow schema is left out: only the bind reads it.
  duckdb::unique_ptr<duckdb::FunctionData> Copy() const override;

  static duckdb::unique_ptr<ArrowStream> no_factory(uintptr_t, duckdb::ArrowStreamParameters&) {
    throw duckdb::InternalException("read_tarnel makes its streams itself");
  }

  // The stream of one scan of `column_indexes` (DuckDB's, in output order;
  // the struct fields they name are read alone under projection push-down)
  // under `pushed`, the part of DuckDB's table filters it applies, of the
  // rows `limit` keeps when given and no filter drops rows. The columns at
  // the positions `unread` marks are nulls, never read. Files whose
  // statistics rule the filter and `prune` (filters DuckDB applies) out
  // are not planned, nor those past the limit. Every file is opened
  // (opened_files) before. `scan_rows`, when given, are rows of each file
  // the scan's own filters keep, read besides `row_ranges`; `scan_files`
  // the places in the list of the only files they may keep rows of.
  duckdb::unique_ptr<TableStream> make_stream(duckdb::ClientContext& context,
                                              duckdb::vector<duckdb::ColumnIndex> column_indexes,
                                              const std::vector<bool>& unread, std::optional<Expression> pushed,
                                              std::optional<Expression> prune, std::optional<ScanLimit> limit,
                                              size_t threads, std::optional<RowRanges> scan_rows = std::nullopt,
                                              std::optional<RowRanges> scan_files = std::nullopt) const;

  // The files left in the list, opened or not: a file's index is its place
  // among them.
  uint64_t file_count() const;
};

// The bind of a scan of the files at `paths` (at least one), in that order,
// with the columns their paths give under `hive`.
duckdb::unique_ptr<TarnelBindData> bind_files(duckdb::ClientContext& context, const TarnelSession& session,
                                              const std::vector<std::string>& paths, const TarnelTableOptions& options,
                                              duckdb::MultiFileOptions hive = {});

duckdb::unique_ptr<duckdb::FunctionData> bind(duckdb::ClientContext& context, duckdb::TableFunctionBindInput& input,
                                              duckdb::vector<duckdb::LogicalType>& return_types,
                                              duckdb::vector<std::string>& names);

// Each file's rows, exact, for DuckDB to answer count(*) of an unfiltered
// scan without one; none when the scan rules rows out by what DuckDB's plan
// handed it (row numbers, a limit, filters taken from the plan).
duckdb::vector<duckdb::PartitionStatistics> partition_stats(duckdb::ClientContext& context,
                                                           duckdb::GetPartitionStatsInput& input);
duckdb::unique_ptr<duckdb::NodeStatistics> cardinality(duckdb::ClientContext& context,
                                                       const duckdb::FunctionData* data);

duckdb::unique_ptr<duckdb::BaseStatistics> statistics(duckdb::ClientContext& context, const duckdb::FunctionData* data,
                                                      duckdb::column_t column);

// EXPLAIN's view of the scan: DuckDB shows the projection and the table
// filters itself, but not the conjuncts the scan took from the plan.
duckdb::InsertionOrderPreservingMap<std::string> describe_scan(duckdb::TableFunctionToStringInput& input);

}  // namespace tarnel::sql::read_tarnel
