#include "read_tarnel/duckdb_states.hpp"

#include <duckdb/execution/expression_executor.hpp>
#include <duckdb/planner/expression/bound_conjunction_expression.hpp>
#include <duckdb/planner/expression/bound_reference_expression.hpp>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <tarnel/array/arrow/c_schema.hpp>

#include "convert/row_index_filter.hpp"
#include "read_tarnel/bind.hpp"
#include "read_tarnel/duckdb_arrow_scan.hpp"
#include "read_tarnel/projection.hpp"
#include "read_tarnel/split_stream.hpp"
#include "read_tarnel/table_stream.hpp"

namespace tarnel::sql::read_tarnel {
namespace {

// The state DuckDB's Arrow scan keeps, with the table filters the scan
// leaves to DuckDB's evaluation.
struct TarnelGlobalState final : ArrowGlobalState {
  // Over the scan's columns (by position); none when the scan applies all.
  duckdb::unique_ptr<duckdb::Expression> kept_filter;
  // The positions of the scan whose values nothing reads, each with a null
  // of its type: the scan leaves them out, and DuckDB's chunks hold that.
  std::vector<std::pair<size_t, duckdb::Value>> unread_positions;
};

// A thread's state in DuckDB's Arrow scan, with where its unit starts.
struct TarnelLocalState final : ArrowLocalState {
  using ArrowLocalState::ArrowLocalState;
  uint64_t first_row = 0;  // of the unit being converted, in rows handed out
  std::optional<ScanUnit> unexported;  // the rest of the unit taken last
  // The thread's own copy of the kept filters, and what evaluates them.
  duckdb::unique_ptr<duckdb::Expression> kept_filter;
  duckdb::unique_ptr<duckdb::ExpressionExecutor> executor;
  duckdb::SelectionVector kept_rows{STANDARD_VECTOR_SIZE};
  // The positions of the scan whose values the unit's file's path gives,
  // each with its partition column; DuckDB's conversion skips them.
  std::vector<std::pair<size_t, size_t>> partition_positions;
  std::vector<std::pair<size_t, duckdb::Value>> unread_positions;  // as the global state's
  const OpenedTable* file = nullptr;  // of the unit being converted
  // DuckDB's conversion of each column of the unit being converted: the
  // bind's, but for the columns that arrived as dictionaries, listed in
  // `dictionary_columns`.
  duckdb::arrow_column_map_t unit_columns;
  std::vector<duckdb::column_t> dictionary_columns;
  // By position in the scan, the name under which DuckDB may keep what it
  // works out about a column's dictionary (hashes, groups) for the unit's
  // vectors; empty for the columns without one.
  std::vector<std::string> dictionary_ids;
  // The conversions of the dictionaries met so far, by column and key type.
  std::map<std::pair<duckdb::column_t, arrow::TypeId>, duckdb::shared_ptr<duckdb::ArrowType>> dictionary_types;
};

// DuckDB's conversion of a column whose chunks arrive as `type`.
duckdb::shared_ptr<duckdb::ArrowType> conversion_of(duckdb::ClientContext& context, const arrow::DataType& type) {
  ArrowSchema schema{};
  const TarnelResult<void> exported = arrow::export_field(arrow::Field("", type, true), &schema);
  if (!exported.ok()) throw duckdb::InvalidInputException("Failed to convert schema: " + exported.error().to_string());
  struct Release {
    ArrowSchema& schema;
    ~Release() {
      if (schema.release != nullptr) schema.release(&schema);
    }
  } release{schema};
  return arrow_type_of(context, schema);
}

// A name no other dictionary of this process has.
std::string dictionary_name() {
  static std::atomic<uint64_t> dictionaries{0};
  return "tarnel-" + std::to_string(dictionaries.fetch_add(1, std::memory_order_relaxed));
}

// The unit `unit` becomes the one `local` converts.
void start_unit(duckdb::ClientContext& context, const TarnelBindData& bind, TarnelLocalState& local, ExportedUnit unit) {
  for (const duckdb::column_t id : local.dictionary_columns) local.unit_columns[id] = bind.arrow_columns.at(id);
  local.dictionary_columns.clear();
  local.dictionary_ids.assign(unit.dictionaries.size(), std::string());
  for (size_t position = 0; position < unit.dictionaries.size() && position < local.column_ids.size(); ++position) {
    const std::optional<arrow::DataType>& dictionary = unit.dictionaries[position];
    if (!dictionary) continue;
    const duckdb::column_t id = local.column_ids[position];
    duckdb::shared_ptr<duckdb::ArrowType>& conversion = local.dictionary_types[{id, dictionary->index_type().id()}];
    if (!conversion) conversion = conversion_of(context, *dictionary);
    local.unit_columns[id] = conversion;
    local.dictionary_columns.push_back(id);
    local.dictionary_ids[position] = dictionary_name();
  }
  local.Reset();
  forget_dictionaries(local);
  local.chunk = std::move(unit.chunk);
}

TableStream& split_stream(ArrowGlobalState& global) {
  return static_cast<TableStream&>(*global.stream);  // init_global made it
}

duckdb::vector<duckdb::column_t> without_empty_column(duckdb::vector<duckdb::column_t> columns) {
  for (auto& column : columns) {
    if (column == duckdb::COLUMN_IDENTIFIER_EMPTY) column = duckdb::COLUMN_IDENTIFIER_ROW_ID;
  }
  return columns;
}

// DuckDB's type of the scan column with id `id`.
duckdb::LogicalType scanned_type(const TarnelBindData& bind, duckdb::column_t id) {
  if (id == kRowNumberColumn) return duckdb::LogicalType::BIGINT;
  if (id == kFilenameColumn) return duckdb::LogicalType::VARCHAR;
  if (id == kFileIndexColumn) return duckdb::LogicalType::UBIGINT;
  if (id < bind.all_types.size()) return bind.all_types[id];
  return duckdb::LogicalType::ROW_TYPE;
}

// The conjunction of `kept` over the scan's columns; none when empty.
duckdb::unique_ptr<duckdb::Expression> kept_filter_expression(const TarnelBindData& bind,
                                                              const std::vector<KeptTableFilter>& kept,
                                                              const duckdb::vector<duckdb::column_t>& column_ids) {
  if (kept.empty()) return nullptr;
  auto all = duckdb::make_uniq<duckdb::BoundConjunctionExpression>(duckdb::ExpressionType::CONJUNCTION_AND);
  for (const KeptTableFilter& filter : kept) {
    const duckdb::BoundReferenceExpression column(scanned_type(bind, column_ids[filter.key]), filter.key);
    all->children.push_back(filter.filter->ToExpression(column));
  }
  if (all->children.size() == 1) return std::move(all->children.front());
  return all;
}

// The rows the scan's filters on the row number keep, where they name rows
// alone: DuckDB's late materialization finds its rows first, then scans again
// under a filter of their row numbers, which should read only their zones.
// DuckDB still applies the filter itself.
std::optional<RowRanges> row_number_filter_rows(duckdb::ClientContext& context, const TarnelBindData& bind,
                                                const duckdb::TableFilterSet& filters,
                                                const duckdb::vector<duckdb::column_t>& column_ids) {
  std::optional<RowRanges> kept;
  for (const auto& [position, filter] : filters.filters) {
    if (position >= column_ids.size() || column_ids[position] != kRowNumberColumn) continue;
    std::optional<RowRanges> rows = row_index_table_filter_ranges(*filter, bind.largest_file_rows(context));
    if (rows) narrow_row_ranges(kept, std::move(*rows));
  }
  return kept;
}

// The places in the list of files that the scan's filters on the file index
// keep: the same late materialization over many files names its rows by file
// too, and every other file would be planned, and its rows of those numbers
// fetched, only for DuckDB to drop them. DuckDB still applies the filter.
std::optional<RowRanges> file_index_filter_files(const TarnelBindData& bind, const duckdb::TableFilterSet& filters,
                                                 const duckdb::vector<duckdb::column_t>& column_ids) {
  std::optional<RowRanges> kept;
  for (const auto& [position, filter] : filters.filters) {
    if (position >= column_ids.size() || column_ids[position] != kFileIndexColumn) continue;
    std::optional<RowRanges> files = row_index_table_filter_ranges(*filter, bind.file_count());
    if (files) narrow_row_ranges(kept, std::move(*files));
  }
  return kept;
}

// The scan's columns whose values its splits decode: those read or
// filtered on, of the files' own (not the row number, nor a value the path
// gives).
size_t decoded_columns(const TarnelBindData& bind, const duckdb::TableFunctionInitInput& input,
                       const std::vector<bool>& unread) {
  size_t decoded = 0;
  for (size_t position = 0; position < input.column_ids.size(); ++position) {
    const duckdb::column_t id = input.column_ids[position];
    const bool filtered = input.filters && input.filters->filters.count(position) > 0;
    if (position < unread.size() && unread[position] && !filtered) continue;
    if (id < bind.all_types.size() && !partition_index(*bind.table, id)) ++decoded;
  }
  return decoded;
}

// How many of DuckDB's threads a scan of `splits` splits of `columns`
// decoded columns is worth, where what DuckDB does with the rows costs
// little beside their decoding (an aggregate without groups, say: a
// count(DISTINCT ...) over the same rows is DuckDB's work, and wants every
// thread it can have). Each thread costs the statement its start and
// its end: DuckDB wakes its threads one after another, about 0.1 ms apart,
// and at the end each passes the same locks on to the next, and every wake
// of a sleeping thread is dear on a virtual machine. That is about what one
// column of a split costs to decode, so T threads take about T + S * C / T
// of those for S splits of C columns, fewest at the square root of S * C.
// A million rows (twelve splits) of one column took 5.1 ms on twelve threads
// and 4.4 ms on four; 30 million rows keep all sixteen. A scan that decodes
// nothing still hands DuckDB every row: it counts as one column.
duckdb::idx_t threads_for(size_t splits, size_t columns) {
  const double work = static_cast<double>(splits) * static_cast<double>(std::max<size_t>(columns, 1));
  return std::max<duckdb::idx_t>(1, std::min<duckdb::idx_t>(splits, static_cast<duckdb::idx_t>(std::ceil(std::sqrt(work)))));
}

}  // namespace

duckdb::unique_ptr<duckdb::GlobalTableFunctionState> init_global(duckdb::ClientContext& context,
                                                                 duckdb::TableFunctionInitInput& input) {
  const auto& bind = input.bind_data->Cast<TarnelBindData>();
  bind.opened_files(context);
  auto global = duckdb::make_uniq<TarnelGlobalState>();
  SplitTableFilters filters;
  std::optional<Expression> prune;  // without push-down, what rules files out
  if (input.filters) {
    filters = split_scan_filters(*bind.table, *input.filters, input.column_ids, bind.table->predicate_pushdown);
    if (!bind.table->predicate_pushdown) {
      prune = split_scan_filters(*bind.table, *input.filters, input.column_ids, true).pushed;
    }
  }
  global->kept_filter = kept_filter_expression(bind, filters.kept, input.column_ids);
  const auto threads = static_cast<duckdb::idx_t>(duckdb::TaskScheduler::GetScheduler(context).NumberOfThreads());
  // The plan's limit was taken over a scan without filters; one DuckDB
  // adds while it plans the scan leaves the limit to DuckDB.
  const bool filtered = input.filters && !input.filters->filters.empty();
  // DuckDB's own evaluation of a filter it keeps reads the whole struct.
  duckdb::vector<duckdb::ColumnIndex> read = input.column_indexes;
  for (const KeptTableFilter& kept : filters.kept) {
    if (kept.key < read.size()) read[kept.key] = duckdb::ColumnIndex(read[kept.key].GetPrimaryIndex());
  }
  const std::vector<bool> unread = unread_columns(input, bind.unread_columns, filters.kept);
  for (size_t position = 0; position < unread.size(); ++position) {
    if (unread[position]) {
      global->unread_positions.emplace_back(position, duckdb::Value(scanned_type(bind, input.column_ids[position])));
    } else if (const std::optional<size_t> column = partition_index(*bind.table, input.column_ids[position])) {
      for (const auto& file : bind.files) file->partition_values.check_read(*column);
    }
  }
  global->stream = bind.make_stream(
      context, std::move(read), unread, std::move(filters.pushed), std::move(prune), filtered ? std::nullopt : bind.limit,
      threads, input.filters ? row_number_filter_rows(context, bind, *input.filters, input.column_ids) : std::nullopt,
      input.filters ? file_index_filter_files(bind, *input.filters, input.column_ids) : std::nullopt);
  // A thread more than there are splits would only wait for the end, and
  // every thread waiting must be woken before the scan ends. A few rows need
  // one: each thread more sets up its allocator and takes a hand-off per
  // split, for a handful of rows each.
  const TableStream& splits = split_stream(*global);
  const duckdb::idx_t shared = std::max<duckdb::idx_t>(1, splits.splits_to_share());
  global->max_threads = splits.returns_few_rows() ? 1
                        : bind.light_consumer
                            ? std::min(threads, threads_for(shared, decoded_columns(bind, input, unread)))
                            : std::min(threads, shared);
  if (!input.projection_ids.empty()) {
    global->projection_ids = input.projection_ids;
    for (const duckdb::column_t id : input.column_ids) global->scanned_types.push_back(scanned_type(bind, id));
  }
  return global;
}

duckdb::unique_ptr<duckdb::LocalTableFunctionState> init_local(duckdb::ExecutionContext& context,
                                                               duckdb::TableFunctionInitInput& input,
                                                               duckdb::GlobalTableFunctionState* global) {
  auto local = duckdb::make_uniq<TarnelLocalState>(duckdb::make_uniq<ArrowChunk>(), context.client);
  local->column_ids = without_empty_column(input.column_ids);
  const auto& bind = input.bind_data->Cast<TarnelBindData>();
  for (size_t position = 0; position < local->column_ids.size(); ++position) {
    if (const std::optional<size_t> column = partition_index(*bind.table, local->column_ids[position])) {
      local->partition_positions.emplace_back(position, *column);
      local->column_ids[position] = duckdb::COLUMN_IDENTIFIER_ROW_ID;
    }
  }
  local->filters = input.filters.get();
  local->unit_columns = bind.arrow_columns;
  const auto& shared = global->Cast<TarnelGlobalState>();
  local->unread_positions = shared.unread_positions;
  for (const auto& [position, null] : local->unread_positions) local->column_ids[position] = duckdb::COLUMN_IDENTIFIER_ROW_ID;
  if (!input.projection_ids.empty()) local->all_columns.Initialize(context.client, shared.scanned_types);
  if (shared.kept_filter) {
    local->kept_filter = shared.kept_filter->Copy();
    local->executor = duckdb::make_uniq<duckdb::ExpressionExecutor>(context.client, *local->kept_filter);
  }
  return local;
}

void scan(duckdb::ClientContext& context, duckdb::TableFunctionInput& input, duckdb::DataChunk& output) {
  auto& bind = input.bind_data->Cast<TarnelBindData>();
  auto& local = input.local_state->Cast<TarnelLocalState>();
  auto& global = input.global_state->Cast<TarnelGlobalState>();
  // Every scanned column, those DuckDB filters on but does not return too.
  duckdb::DataChunk& rows = global.CanRemoveFilterColumns() ? local.all_columns : output;
  for (bool first = true;; first = false) {
    if (local.chunk_offset >= static_cast<duckdb::idx_t>(local.chunk->arrow_array.length)) {
      std::optional<ScanUnit> unit = std::exchange(local.unexported, std::nullopt);
      if (!unit) unit = split_stream(global).take();
      if (!unit) {
        output.SetCardinality(0);  // rows of a vector the filters emptied may be left in it
        return;
      }
      local.unexported = split_off_rest(*unit);
      local.batch_index = unit->batch_index;
      local.first_row = unit->first_row;
      local.file = unit->file;
      start_unit(context, bind, local, split_stream(global).to_duckdb_arrow(std::move(*unit)));
    }
    const auto size = std::min<duckdb::idx_t>(
        STANDARD_VECTOR_SIZE, static_cast<duckdb::idx_t>(local.chunk->arrow_array.length) - local.chunk_offset);
    const duckdb::idx_t start = local.first_row + local.chunk_offset;  // the row ids' first
    if (&rows != &output || !first) rows.Reset();
    rows.SetCardinality(size);
    arrow_to_duckdb(local, local.unit_columns, rows, start);
    for (const auto& [position, column] : local.partition_positions) {
      rows.data[position].Reference(local.file->partition_values.values[column]);
    }
    for (const auto& [position, null] : local.unread_positions) rows.data[position].Reference(null);
    name_dictionaries(rows, local.chunk->arrow_array, local.dictionary_ids);
    local.chunk_offset += size;
    if (local.executor) {
      const duckdb::idx_t kept = local.executor->SelectExpression(rows, local.kept_rows);
      if (kept == 0) continue;
      if (kept < size) rows.Slice(local.kept_rows, kept);
    }
    if (&rows != &output) output.ReferenceColumns(rows, global.projection_ids);
    output.Verify();
    return;
  }
}

double progress(duckdb::ClientContext&, const duckdb::FunctionData*, const duckdb::GlobalTableFunctionState* global) {
  const auto* stream = dynamic_cast<const TableStream*>(global->Cast<ArrowGlobalState>().stream.get());
  return stream != nullptr ? stream->progress() : -1.0;  // unknown
}

duckdb::virtual_column_map_t virtual_columns(duckdb::ClientContext&, duckdb::optional_ptr<duckdb::FunctionData>) {
  duckdb::virtual_column_map_t columns;
  columns.insert(std::make_pair(duckdb::COLUMN_IDENTIFIER_EMPTY, duckdb::TableColumn("", duckdb::LogicalType::BIGINT)));
  columns.insert(std::make_pair(kRowNumberColumn, duckdb::TableColumn(kRowNumberName, duckdb::LogicalType::BIGINT)));
  columns.insert(std::make_pair(kFilenameColumn, duckdb::TableColumn(kFilenameName, duckdb::LogicalType::VARCHAR)));
  columns.insert(std::make_pair(kFileIndexColumn, duckdb::TableColumn(kFileIndexName, duckdb::LogicalType::UBIGINT)));
  return columns;
}

duckdb::vector<duckdb::column_t> row_id_columns(duckdb::ClientContext&,
                                                duckdb::optional_ptr<duckdb::FunctionData> bind_data) {
  const auto& bound = bind_data->Cast<TarnelBindData>();
  if (bound.files.size() + bound.unopened.size() <= 1) return {kRowNumberColumn};
  // Not the name: both namings of a file named twice would find each row.
  return {kFileIndexColumn, kRowNumberColumn};
}

}  // namespace tarnel::sql::read_tarnel
