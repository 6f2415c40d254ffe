#include "read_tarnel/bind.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include <tarnel/array/arrow/session.hpp>
#include <tarnel/array/expr/conjuncts.hpp>
#include <tarnel/io/session.hpp>

#include "convert/visible_types.hpp"
#include "read_tarnel/arrow_columns.hpp"
#include "read_tarnel/column_names.hpp"
#include "read_tarnel/file_list.hpp"
#include "read_tarnel/file_plan.hpp"
#include "read_tarnel/file_statistics.hpp"
#include "read_tarnel/hive_partitions.hpp"
#include "read_tarnel/open_files.hpp"
#include "read_tarnel/projection.hpp"
#include "read_tarnel/schema_merge.hpp"
#include "read_tarnel/shared_work.hpp"
#include "read_tarnel/statement_reads.hpp"
#include "read_tarnel/table_stream.hpp"
#include "read_tarnel/take_up.hpp"
#include "read_tarnel/throw_error.hpp"
#include "tarnel_function_info.hpp"

namespace tarnel::sql::read_tarnel {

namespace {

// A file opened after the bind, for a table of the first file's columns
// (`shown`: their names as DuckDB shows them): it has each of them, of the
// same type, and no other. How it spells them.
FileSpelling check_same_columns(const OpenedTable& table, const DType& shown, const OpenedFile& file) {
  if (std::optional<FileSpelling> spelling = spelling_of_columns(shown, file.file.dtype())) {
    return std::move(*spelling);
  }
  // Types that no table unites are named as the merge names them, with the column.
  merge_file_columns({FileColumns{table.path, table.dtype, table.schema},
                      FileColumns{file.path, file.file.dtype(), file.schema}});
  throw duckdb::InvalidInputException(fmt::format(
      "{}its columns {} are not those of {}, {}; read_tarnel(..., union_by_name := true) unites the files' columns by "
      "name",
      failed_to_open(file.path), file.file.dtype().to_string(), table.path, table.dtype.to_string()));
}

// The rows of `ranges` a file of `rows` rows has.
RowRanges file_rows(const RowRanges& ranges, uint64_t rows) { return intersect_row_ranges(ranges, {RowRange{0, rows}}); }

bool in_row_ranges(const RowRanges& ranges, uint64_t row) {
  const auto after = std::upper_bound(ranges.begin(), ranges.end(), row,
                                      [](uint64_t at, const RowRange& range) { return at < range.end; });
  return after != ranges.end() && after->start <= row;
}

// The rows of `rows` (in order) that `limit` keeps, after those it skipped
// and took in files before; `limit` is left with what later files give.
RowRanges limited_rows(const RowRanges& rows, ScanLimit& limit) {
  RowRanges kept;
  for (const RowRange& range : rows) {
    if (limit.count == 0) break;
    const uint64_t skipped = std::min(limit.offset, range.len());
    limit.offset -= skipped;
    const uint64_t start = range.start + skipped;
    const uint64_t taken = std::min(limit.count, range.end - start);
    limit.count -= taken;
    if (taken > 0) kept.push_back(RowRange{start, start + taken});
  }
  return kept;
}

// Summed over the files: a file without the column, or without
// statistics, leaves nothing known.
duckdb::unique_ptr<duckdb::BaseStatistics> table_column_statistics(const TarnelBindData& bind, duckdb::column_t column) {
  const OpenedTable& table = *bind.table;
  const StructFields& fields = table.dtype.as_struct_fields();
  if (column >= fields.size() || column >= table.types.size() || partition_index(table, column)) return nullptr;
  const FieldName name = table_column_name(table, column);
  duckdb::unique_ptr<duckdb::BaseStatistics> merged;
  for (const auto& file : bind.files) {
    auto stats = file_column_statistics(*file, name, table.types[column]);
    if (!stats) return nullptr;
    if (merged) {
      merged->Merge(*stats);
      merged->SetDistinctCount(0);  // constant in each file is not constant over them: unknown
    } else {
      merged = std::move(stats);
    }
  }
  return merged;
}

// Each column's statistics summed over the bind's files: of thousands of
// files, the columns are summed on threads of their own.
std::vector<duckdb::unique_ptr<duckdb::BaseStatistics>> summed_statistics(const TarnelBindData& bind) {
  std::vector<duckdb::unique_ptr<duckdb::BaseStatistics>> summed(bind.all_types.size());
  share_work(summed.size(), helpers_for(bind.files.size()),
             [&](size_t column) {
               try {
                 summed[column] = table_column_statistics(bind, column);
               } catch (...) {
                 // Out of memory, say: nothing known of the column is still a sound bound.
               }
             });
  return summed;
}

// Adds the partition columns to the table's: one a file has too (by name,
// as DuckDB matches them, in any case) takes the path's type, the others
// follow the files' columns. Their ids, in the order of `partitions`.
std::vector<duckdb::column_t> add_partition_columns(const PartitionColumns& partitions, TarnelBindData& data) {
  std::vector<duckdb::column_t> ids;
  for (size_t k = 0; k < partitions.names.size(); ++k) {
    const auto same = std::find_if(data.names.begin(), data.names.end(), [&](const std::string& name) {
      return duckdb::StringUtil::CIEquals(name, partitions.names[k]);
    });
    const auto id = static_cast<duckdb::column_t>(same - data.names.begin());
    if (same == data.names.end()) {
      data.names.push_back(partitions.names[k]);
      data.all_types.push_back(partitions.types[k]);
    } else {
      data.all_types[id] = partitions.types[k];
    }
    ids.push_back(id);
  }
  return ids;
}

}  // namespace

duckdb::unique_ptr<TableStream> TarnelBindData::make_stream(duckdb::ClientContext& context,
                                                            duckdb::vector<duckdb::ColumnIndex> column_indexes,
                                                            const std::vector<bool>& unread,
                                                            std::optional<Expression> pushed,
                                                            std::optional<Expression> prune,
                                                            std::optional<ScanLimit> limit, size_t threads,
                                                            std::optional<RowRanges> scan_rows,
                                                            std::optional<RowRanges> scan_files) const {
  std::optional<RowRanges> kept_rows = row_ranges;
  if (scan_rows) narrow_row_ranges(kept_rows, std::move(*scan_rows));
  std::vector<Expression> conjuncts = plan_filters;
  if (pushed) conjuncts.push_back(std::move(*pushed));
  std::optional<Expression> filter;
  if (!conjuncts.empty()) filter = balanced(conjuncts, 0, conjuncts.size(), Operator::And);
  conjuncts.insert(conjuncts.end(), prune_filters.begin(), prune_filters.end());
  if (prune) conjuncts.push_back(std::move(*prune));
  std::optional<Expression> ruling_out;  // the filter and those DuckDB applies
  if (!conjuncts.empty()) ruling_out = balanced(conjuncts, 0, conjuncts.size(), Operator::And);
  std::vector<PlannedFile> planned;
  arrow::DataType batch_type = arrow::DataType::struct_({});
  // A limit counts rows in scan order, which only a filter could thin out.
  if (filter) limit.reset();
  if (!projection_pushdown) {
    for (duckdb::ColumnIndex& index : column_indexes) index = duckdb::ColumnIndex(index.GetPrimaryIndex());
  }
  if (!unopened.empty()) throw duckdb::InternalException("read_tarnel: a scan planned before its files were opened");
  // Each file is scanned whole, cut into its own splits: DuckDB hands a
  // table function no byte range of a file to map onto the file's splits.
  const std::vector<char> out = ruling_out ? ruled_out_files(files, *ruling_out) : std::vector<char>(files.size(), 0);
  const auto planner = std::make_shared<const FilePlanner>(
      FilePlanner{column_indexes, unread, filter, kept_rows.has_value(), threads});
  // Alike for every file: the table's columns.
  if (!files.empty()) batch_type = project_columns(*files.front(), column_indexes, unread).batch_type;
  std::vector<std::optional<PlannedFile>> each(files.size());
  FirstFailure failure;
  auto plan_at = [&](size_t index) {
    if ((scan_files && !in_row_ranges(*scan_files, files[index]->file_index)) || out[index]) return;
    std::optional<RowRanges> rows;
    if (kept_rows) rows = file_rows(*kept_rows, files[index]->rows);
    if (limit) {
      rows = limited_rows(rows.value_or(RowRanges{RowRange{0, files[index]->rows}}), *limit);
      if (rows->empty()) return;
    }
    each[index] = planner->plan(files[index], std::move(rows));
    each[index]->limited = limit.has_value();
  };
  // A limit takes the files' rows in order; without one, thousands of
  // files are planned on a few threads.
  share_work(files.size(), limit ? 1 : helpers_for(files.size()), failure, plan_at);
  failure.rethrow_if_failed();
  for (std::optional<PlannedFile>& file : each) {
    if (file) planned.push_back(std::move(*file));
  }
  return duckdb::make_uniq<TableStream>(std::move(planned), std::move(batch_type), threads,
                                        FileTakeUp(context, *this, planner));
}

TarnelBindData::~TarnelBindData() {
  // A reader of each of thousands of files is freed at the end of a
  // statement: one after another, on the thread that ends it, that took as
  // long as a scan of their rows. Each file's own go on a thread of a few.
  if (files.size() < kFilesForHelpers) return;
  std::vector<std::shared_ptr<const OpenedTable>> releasing = std::move(files);
  const size_t per_thread = (releasing.size() + kOpenersAtOnce - 1) / kOpenersAtOnce;
  share_work(kOpenersAtOnce, kOpenersAtOnce, [&](size_t part) {
    const size_t end = std::min(releasing.size(), (part + 1) * per_thread);
    for (size_t index = part * per_thread; index < end; ++index) releasing[index].reset();
  });
}

uint64_t TarnelBindData::file_count() const {
  std::lock_guard lock(opening_);
  return files.size() + unopened.size();
}

uint64_t TarnelBindData::largest_file_rows(duckdb::ClientContext& context) const {
  uint64_t most = 0;
  for (const auto& file : opened_files(context)) most = std::max(most, file->rows);
  return most;
}

const std::vector<std::shared_ptr<const OpenedTable>>& TarnelBindData::opened_files(
    duckdb::ClientContext& context) const {
  std::lock_guard lock(opening_);
  if (unopened.empty()) return files;
  std::vector<std::string> paths;
  paths.reserve(unopened.size());
  for (const UnopenedFile& file : unopened) paths.push_back(file.path);
  // Opened to be scanned: its open fails as the scan's.
  std::vector<OpenedFile> opened =
      open_files(context, table->session, paths, footer_initial_read_size, "");
  const DType shown = duckdb_named(table->dtype);
  std::vector<FileSpelling> spellings;
  spellings.reserve(opened.size());
  for (const OpenedFile& file : opened) spellings.push_back(check_same_columns(*table, shown, file));
  for (size_t index = 0; index < opened.size(); ++index) {
    files.push_back(table_file(*table, opened[index], std::move(unopened[index].partition_values),
                               unopened[index].file_index, std::move(spellings[index])));
  }
  unopened.clear();
  column_statistics.clear();
  if (files.size() > 1) column_statistics = summed_statistics(*this);
  return files;
}

duckdb::unique_ptr<TarnelBindData> bind_files(duckdb::ClientContext& context, const TarnelSession& session,
                                              const std::vector<std::string>& paths, const TarnelTableOptions& options,
                                              duckdb::MultiFileOptions hive) {
  RuntimeHandle runtime = runtime_handle(session);
  PartitionColumns partitions = partition_columns(context, hive, paths);
  // Files whose paths give columns are mostly one table written in parts:
  // as DuckDB's Parquet reader does, the first file's columns are the
  // table's unless asked otherwise, and the others are opened only once
  // the plan's filters on the paths' values have ruled files out.
  const bool united = options.union_by_name || partitions.names.empty();
  const bool deferred = !united && paths.size() > 1;
  std::vector<OpenedFile> opened =
      open_files(context, session, deferred ? std::vector<std::string>{paths.front()} : paths,
                 options.footer_initial_read_size_bytes, "Failed to infer schema: ");

  DType dtype = opened.front().file.dtype();
  DType visible = opened.front().visible;
  arrow::Schema schema = opened.front().schema;
  std::vector<bool> in_every_file;
  std::vector<bool> respelled(opened.size(), false);
  if (opened.size() > 1) {
    std::vector<FileColumns> columns;
    columns.reserve(opened.size());
    for (const OpenedFile& file : opened) columns.push_back(FileColumns{file.path, file.named, file.schema});
    MergedColumns merged = merge_file_columns(columns);
    dtype = std::move(merged.dtype);
    visible = duckdb_visible_dtype(dtype);
    schema = std::move(merged.schema);
    in_every_file = std::move(merged.takes_filters);
    respelled = std::move(merged.respelled);
  }

  auto data = duckdb::make_uniq<TarnelBindData>();
  auto exported = export_schema(schema, &data->schema_root.arrow_schema);
  if (!exported.ok())
    throw duckdb::InvalidInputException("Failed to convert dtype to arrow: " + exported.error().to_string());
  populate_arrow_table(context, *data);
  data->all_types = data->arrow_table.GetTypes();
  data->arrow_columns = data->arrow_table.GetColumns();
  data->arrow_columns[kRowNumberColumn] = duckdb::make_shared_ptr<duckdb::ArrowType>(duckdb::LogicalType::BIGINT);
  data->arrow_columns[kFilenameColumn] = duckdb::make_shared_ptr<duckdb::ArrowType>(
      duckdb::LogicalType::VARCHAR, duckdb::make_uniq<duckdb::ArrowStringInfo>(duckdb::ArrowVariableSizeType::NORMAL));
  data->arrow_columns[kFileIndexColumn] = duckdb::make_shared_ptr<duckdb::ArrowType>(duckdb::LogicalType::UBIGINT);
  data->names = data->arrow_table.GetNames();
  data->hive = std::move(hive);
  data->projection_pushdown = options.projection_pushdown;
  data->footer_initial_read_size = options.footer_initial_read_size_bytes;
  const std::vector<duckdb::column_t> partition_ids = add_partition_columns(partitions, *data);
  const auto threads = static_cast<size_t>(duckdb::TaskScheduler::GetScheduler(context).NumberOfThreads());
  const size_t max_in_flight =
      options.scan_concurrency ? static_cast<size_t>(*options.scan_concurrency) : std::max<size_t>(threads, 1) + 2;
  uint64_t rows = 0;
  for (const OpenedFile& file : opened) rows += file.file.row_count();
  // Of files not opened yet, as many rows each as the first: an estimate
  // until they are.
  if (deferred) rows *= paths.size();
  const bool one_file = paths.size() == 1;
  const std::optional<FileStatistics> single_statistics =
      one_file ? opened.front().file.footer().statistics : std::nullopt;
  auto table = std::make_shared<const OpenedTable>(OpenedTable{
      .session = session,
      .runtime = runtime,
      .path = paths.front(),
      .reader = opened.front().reader,
      .dtype = std::move(dtype),
      .visible = std::move(visible),
      .schema = std::move(schema),
      // A table of one file scans it: the file's names of the table's.
      .spelling = one_file ? FileSpelling::of(opened.front().named, opened.front().file.dtype()) : FileSpelling(),
      .types = data->all_types,
      .rows = rows,
      .statistics = single_statistics,
      .max_in_flight = max_in_flight,
      .predicate_pushdown = options.predicate_pushdown,
      .in_every_file = std::move(in_every_file),
      .in_use = one_file ? opened.front().in_use : nullptr,
      .partition_columns = partition_ids,
      .partition_values = one_file && !partitions.values.empty() ? partitions.values.front() : PartitionValues(),
      .file_index = 0,
      .file = std::nullopt,
      .local_file = one_file ? opened.front().local_file : nullptr,
      .segments_in_memory = one_file && opened.front().file.segments_in_memory(),
      .read_version = std::make_shared<ReadVersion>(),
  });
  data->table = table;
  const auto values_of = [&](size_t index) {
    return partitions.values.empty() ? PartitionValues() : std::move(partitions.values[index]);
  };
  if (one_file) {
    data->files.push_back(table);
  } else {
    const DType shown = duckdb_named(table->dtype);
    for (size_t index = 0; index < opened.size(); ++index) {
      const DType& own = opened[index].file.dtype();
      const bool renamed = !opened[index].named.as_struct_fields().shares_with(own.as_struct_fields());
      FileSpelling spelling = respelled[index] || renamed ? FileSpelling::of(shown, own) : FileSpelling();
      data->files.push_back(table_file(*table, opened[index], values_of(index), index, std::move(spelling)));
    }
  }
  for (size_t index = opened.size(); index < paths.size(); ++index) {
    data->unopened.push_back(TarnelBindData::UnopenedFile{paths[index], values_of(index), index});
  }
  if (data->files.size() > 1) data->column_statistics = summed_statistics(*data);
  return data;
}

duckdb::unique_ptr<duckdb::FunctionData> TarnelBindData::Copy() const {
  auto copy = duckdb::make_uniq<TarnelBindData>();
  copy->all_types = all_types;
  copy->rows_per_thread = rows_per_thread;
  copy->arrow_table = arrow_table;
  copy->projection_pushdown_enabled = projection_pushdown_enabled;
  copy->table = table;
  {
    std::lock_guard lock(opening_);
    copy->files = files;
    copy->unopened = unopened;
    // A column of which nothing is known has none.
    for (const auto& statistics : column_statistics) {
      copy->column_statistics.push_back(statistics ? statistics->ToUnique() : nullptr);
    }
  }
  copy->paths = paths;
  copy->footer_initial_read_size = footer_initial_read_size;
  copy->plan_filters = plan_filters;
  copy->prune_filters = prune_filters;
  copy->row_ranges = row_ranges;
  copy->limit = limit;
  copy->unread_columns = unread_columns;
  copy->light_consumer = light_consumer;
  copy->projection_pushdown = projection_pushdown;
  copy->arrow_columns = arrow_columns;
  copy->names = names;
  copy->hive = hive;
  return copy;
}

duckdb::unique_ptr<duckdb::FunctionData> bind(duckdb::ClientContext& context, duckdb::TableFunctionBindInput& input,
                                              duckdb::vector<duckdb::LogicalType>& return_types,
                                              duckdb::vector<std::string>& names) {
  const auto& info = input.info->Cast<TarnelFunctionInfo>();
  const TarnelTableOptions options = table_options(input.named_parameters);
  const std::vector<std::string> paths = expand_file_list(context, input.inputs[0]);
  FilesRead::record(context, paths);
  auto data = bind_files(context, info.session, paths, options, hive_options(context, input.named_parameters));
  data->paths = paths;
  names = data->names;
  return_types = data->all_types;
  return data;
}

duckdb::unique_ptr<duckdb::NodeStatistics> cardinality(duckdb::ClientContext& context,
                                                       const duckdb::FunctionData* data) {
  const auto& bind = data->Cast<TarnelBindData>();
  // Files not opened yet are estimated; asking is no reason to open them.
  uint64_t rows = bind.table->rows;
  if (bind.unopened.empty() || bind.row_ranges) {
    rows = 0;
    for (const auto& file : bind.opened_files(context)) {
      rows += bind.row_ranges ? row_count(file_rows(*bind.row_ranges, file->rows)) : file->rows;
    }
  }
  return duckdb::make_uniq<duckdb::NodeStatistics>(rows, rows);
}

duckdb::vector<duckdb::PartitionStatistics> partition_stats(duckdb::ClientContext& context,
                                                           duckdb::GetPartitionStatsInput& input) {
  duckdb::vector<duckdb::PartitionStatistics> partitions;
  const auto& bind = input.bind_data->Cast<TarnelBindData>();
  // Rows the scan itself rules out leave the files' row counts inexact.
  if (!bind.plan_filters.empty() || !bind.prune_filters.empty() || bind.row_ranges || bind.limit) return partitions;
  duckdb::idx_t start = 0;
  for (const auto& file : bind.opened_files(context)) {
    duckdb::PartitionStatistics partition;
    partition.row_start = start;
    partition.count = file->rows;
    partition.count_type = duckdb::CountType::COUNT_EXACT;
    partitions.push_back(partition);
    start += file->rows;
  }
  return partitions;
}

duckdb::unique_ptr<duckdb::BaseStatistics> statistics(duckdb::ClientContext& context,
                                                      const duckdb::FunctionData* data, duckdb::column_t column) {
  const auto& bind = data->Cast<TarnelBindData>();
  if (bind.opened_files(context).size() == 1) return table_column_statistics(bind, column);
  // DuckDB asks often: those of many files are summed once, when opened.
  if (column >= bind.column_statistics.size() || !bind.column_statistics[column]) return nullptr;
  return bind.column_statistics[column]->ToUnique();
}

duckdb::InsertionOrderPreservingMap<std::string> describe_scan(duckdb::TableFunctionToStringInput& input) {
  duckdb::InsertionOrderPreservingMap<std::string> shown;
  shown["Function"] = duckdb::StringUtil::Upper(kReadTarnel);
  if (!input.bind_data) return shown;
  std::vector<Expression> conjuncts = input.bind_data->Cast<TarnelBindData>().plan_filters;
  if (!conjuncts.empty()) shown["Predicate"] = balanced(conjuncts, 0, conjuncts.size(), Operator::And).to_string();
  return shown;
}

}  // namespace tarnel::sql::read_tarnel
