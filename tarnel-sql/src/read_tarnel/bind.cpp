#include "read_tarnel/bind.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <system_error>
#include <thread>

#include <tarnel/array/arrow/dtype_to_arrow.hpp>
#include <tarnel/array/arrow/session.hpp>
#include <tarnel/array/canonical/canonical.hpp>
#include <tarnel/array/executor/execution.hpp>
#include <tarnel/array/expr/conjuncts.hpp>
#include <tarnel/io/file_pool.hpp>
#include <tarnel/io/session.hpp>
#include <tarnel/scan/scan_builder.hpp>
#include <tarnel/scan/tuning.hpp>

#include "convert/visible_types.hpp"
#include "persistent/column_statistics.hpp"
#include "read_tarnel/arrow_columns.hpp"
#include "persistent/footer_cache.hpp"
#include "read_tarnel/projection.hpp"
#include "read_tarnel/file_list.hpp"
#include "read_tarnel/hive_partitions.hpp"
#include "read_tarnel/schema_merge.hpp"
#include "read_tarnel/shared_work.hpp"
#include "read_tarnel/split_stream.hpp"
#include "read_tarnel/table_stream.hpp"
#include "read_tarnel/text_or_bytes.hpp"
#include "read_tarnel/throw_error.hpp"
#include "tarnel_function_info.hpp"

namespace tarnel::sql::read_tarnel {

namespace {

// A file opened for a bind, with its columns as DuckDB is shown them.
struct OpenedFile {
  std::string path;
  TarnelFile file;
  LayoutReaderRef reader;
  DType visible;
  arrow::Schema schema;
  std::shared_ptr<const void> in_use;
};

// `file`, opened from `path`, with its reader and its columns as DuckDB is
// shown them.
OpenedFile opened_file(duckdb::ClientContext& context, const TarnelSession& session, const std::string& path,
                       OpenedTarnelFile opened) {
  TarnelFile& file = opened.file;
  if (!file.dtype().is_struct()) throw duckdb::InvalidInputException("Expected struct dtype for schema conversion");
  LayoutReaderRef reader = or_throw(layout_reader_of(context, path, opened), "Failed to create layout reader: ");
  auto arrow_session = session.get_or_insert_default<ArrowSession>();
  DType visible = duckdb_visible_dtype(file.dtype());
  arrow::Schema schema =
      at_duckdb_widths(or_throw(to_arrow_schema(*arrow_session, visible), "Failed to convert dtype to arrow: "));
  return OpenedFile{path, std::move(file), std::move(reader), std::move(visible), std::move(schema),
                    std::move(opened.in_use)};
}

// Every file of `paths`, in that order. Finding out how each opens is a stat
// and the footer cache for a local file, or an open through DuckDB's file
// system, which may wait on a remote store: those run a few at once. The
// opens themselves then go to the runtime together. The first failure in
// path order is reported, `failed` followed by the error.
std::vector<OpenedFile> open_files(duckdb::ClientContext& context, const TarnelSession& session,
                                   const std::vector<std::string>& paths, uint64_t initial_read_size,
                                   const std::string& failed) {
  std::vector<std::optional<TarnelResult<PreparedOpen>>> prepared(paths.size());
  FirstFailure failure;
  const size_t helpers = helpers_for(paths.size());
  // Local files first: a stat each, far less than starting a thread, unless
  // there are many. The others may wait on a remote store.
  share_work(paths.size(), helpers, failure, [&](size_t index) {
    if (std::optional<PreparedOpen> open = prepare_local_open(context, paths[index], initial_read_size)) {
      prepared[index] = std::move(*open);
    }
  });
  std::vector<size_t> others;
  for (size_t index = 0; index < paths.size(); ++index) {
    if (!prepared[index] && !failure.moot(index)) others.push_back(index);
  }
  // `others` ascend: an index moot under a failure stays moot.
  share_work(others.size(), kOpenersAtOnce, [&](size_t other) {
    const size_t index = others[other];
    failure.attempt(index, [&] { prepared[index] = prepare_open(context, session, paths[index], initial_read_size); });
  });
  // Files past the first that failed to prepare are not opened.
  std::vector<PreparedOpen> opens;
  std::vector<size_t> opened_index(paths.size(), paths.size());
  for (size_t index = 0; index < paths.size(); ++index) {
    if (failure.moot(index) || !prepared[index]->ok()) continue;
    opened_index[index] = opens.size();
    opens.push_back(std::move(*prepared[index]).value());
  }
  std::vector<TarnelResult<OpenedTarnelFile>> files = open_prepared(context, session, std::move(opens));
  // A file that changed while it was read says so, under no step's name:
  // that step (the schema's inference, say) is not what failed.
  const std::string none;
  const auto prefix_of = [&](const TarnelError& error) -> const std::string& {
    return is_file_changed(error) ? none : failed;
  };
  // Each file's reader is built where the file is taken up, the first
  // failure in path order reported after.
  std::vector<std::optional<OpenedFile>> taken(paths.size());
  share_work(paths.size(), helpers, failure, [&](size_t index) {
    const TarnelResult<PreparedOpen>& preparing = *prepared[index];
    if (!preparing.ok()) throw duckdb::IOException(prefix_of(preparing.error()) + preparing.error().to_string());
    TarnelResult<OpenedTarnelFile>& file = files[opened_index[index]];
    const std::string& prefix = file.ok() ? failed : prefix_of(file.error());
    taken[index] = opened_file(context, session, paths[index], or_throw(std::move(file), prefix));
  });
  failure.rethrow_if_failed();
  std::vector<OpenedFile> opened;
  opened.reserve(paths.size());
  for (std::optional<OpenedFile>& file : taken) opened.push_back(std::move(*file));
  return opened;
}

// One file of a table like `table`, with this file's own type and rows, at
// `file_index` in the scan's list.
std::shared_ptr<const OpenedTable> table_file(const OpenedTable& table, OpenedFile& file,
                                              std::vector<duckdb::Value> partition_values, uint64_t file_index) {
  return std::make_shared<const OpenedTable>(OpenedTable{
      table.session, table.runtime, file.path, file.reader, file.file.dtype(), table.visible, table.schema,
      table.types, file.file.row_count(), std::nullopt, table.max_in_flight,
      table.predicate_pushdown, {}, std::move(file.in_use), table.partition_columns, std::move(partition_values),
      file_index, std::move(file.file)});
}

// A file opened after the bind, for a table of the first file's columns:
// it has each of them, of the same type (a column the table holds nullable
// may have no nulls in it), and no other.
void check_same_columns(const OpenedTable& table, const OpenedFile& file) {
  const StructFields& columns = table.dtype.as_struct_fields();
  const StructFields& own = file.file.dtype().as_struct_fields();
  bool same = columns.size() == own.size();
  for (size_t index = 0; same && index < columns.size(); ++index) {
    const std::optional<size_t> found = own.find(columns.names()[index]);
    const std::optional<DType> want = columns.field_by_index(index);
    const std::optional<DType> has = found ? own.field_by_index(*found) : std::nullopt;
    same = want && has && want->as_nullable() == has->as_nullable() && (want->is_nullable() || !has->is_nullable());
  }
  if (same) return;
  throw duckdb::InvalidInputException("Failed to open Tarnel file " + file.path + ": its columns " +
                                      file.file.dtype().to_string() + " are not those of " + table.path + ", " +
                                      table.dtype.to_string() +
                                      "; read_tarnel(..., union_by_name := true) unites the files' columns by name");
}

// The rows of `ranges` a file of `rows` rows has.
RowRanges file_rows(const RowRanges& ranges, uint64_t rows) { return intersect_row_ranges(ranges, {RowRange{0, rows}}); }

bool in_row_ranges(const RowRanges& ranges, uint64_t row) {
  const auto after = std::upper_bound(ranges.begin(), ranges.end(), row,
                                      [](uint64_t at, const RowRange& range) { return at < range.end; });
  return after != ranges.end() && after->start <= row;
}

uint64_t row_count(const RowRanges& ranges) {
  uint64_t count = 0;
  for (const RowRange& range : ranges) count += range.len();
  return count;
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

// Where a scan of the rows `rows` (of a file) cuts its splits. A few rows
// picked by number lie scattered over many chunks: cut at the chunks, each
// split would hold a row or two, every column's chunk a split reaches would
// be fetched once per split and each split would cost a task. Instead the
// rows' span is cut into `threads` splits, each reaching its chunks about
// once, so that each chunk fetches all of its rows together; no split is
// longer than a pruning window (whose masks come from the heap), nor shorter
// than the layout's longest splits.
SplitBy selection_splits(const RowRanges& rows, size_t threads) {
  const uint64_t count = row_count(rows);
  if (count == 0 || count > kEagerSelectionRows) return SplitBy::layout();
  const uint64_t span = rows.back().end - rows.front().start;
  const uint64_t parts = std::max<uint64_t>(1, std::min<uint64_t>(threads, count));
  return SplitBy::row_count(std::clamp<uint64_t>((span + parts - 1) / parts, kMaxSplitRows, kPruneWindowRows));
}

// DuckDB's statistics of the column called `name` in one file; none when
// the file lacks it or has no statistics.
duckdb::unique_ptr<duckdb::BaseStatistics> file_column_statistics(const OpenedTable& file, const FieldName& name,
                                                                  const duckdb::LogicalType& type) {
  // A file of many has them in its footer alone, of which it holds thousands.
  const std::optional<FileStatistics>& statistics = file.file ? file.file->footer().statistics : file.statistics;
  if (!statistics) return nullptr;
  const StructFields& fields = file.dtype.as_struct_fields();
  const std::optional<size_t> index = fields.find(name);
  if (!index || *index >= statistics->size()) return nullptr;
  const std::optional<DType> dtype = fields.field_by_index(*index);
  if (!dtype) return nullptr;
  const auto [stats, stats_dtype] = statistics->get(*index);
  return column_statistics(stats, stats_dtype, *dtype, type);
}

// Summed over the files: a file without the column, or without
// statistics, leaves nothing known.
duckdb::unique_ptr<duckdb::BaseStatistics> table_column_statistics(const TarnelBindData& bind, duckdb::column_t column) {
  const OpenedTable& table = *bind.table;
  const StructFields& fields = table.dtype.as_struct_fields();
  if (column >= fields.size() || column >= table.types.size() || partition_index(table, column)) return nullptr;
  duckdb::unique_ptr<duckdb::BaseStatistics> merged;
  for (const auto& file : bind.files) {
    auto stats = file_column_statistics(*file, fields.names()[column], table.types[column]);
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

duckdb::unique_ptr<TableStream> TarnelBindData::make_stream(duckdb::vector<duckdb::ColumnIndex> column_indexes,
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
  // The scan of file `index` over `rows` (all when none).
  auto plan_file = [&](size_t index, std::optional<RowRanges> rows) -> PlannedFile {
    const std::shared_ptr<const OpenedTable>& file = files[index];
    ScanProjection projection = project_columns(*file, column_indexes, unread);
    // A scan of no value and no filter gives its rows' count alone.
    std::optional<Expression> rows_only;
    if (!filter && !projection.reads_values && !projection.row_numbers) rows_only = projection.projection;
    ScanBuilder builder(file->session,
                        or_throw(scan_reader(*file, filter.has_value()), "Failed to create layout reader: "));
    builder.with_projection(std::move(projection.projection))
        .with_map([session = file->session,
                   forms = std::move(projection.forms)](ArrayRef array) -> TarnelResult<ArrayRef> {
          ExecutionCtx ctx(session);
          TN_ASSIGN_OR_RETURN(Canonical canonical, Canonical::execute(std::move(array), ctx));
          if (forms.empty()) return std::move(canonical).into_array();
          return columns_in_forms(std::move(canonical).into_struct(), forms, ctx);
        });
    if (filter) builder.with_filter(*filter);
    if (rows) {
      // The first rows of a file under a limit alone are the file's own splits.
      if (kept_rows) builder.with_split_by(selection_splits(*rows, threads));
      builder.with_selection(Selection::include_ranges(std::move(*rows)));
    }
    // The type alone fails with a text of its own, the error dropped.
    if (!builder.dtype().ok()) throw duckdb::IOException("Couldn't get the dtype for the underlying Tarnel scan");
    const RepeatedScan prepared = or_throw(std::move(builder).prepare(), "Failed to create Tarnel stream: ");
    return PlannedFile{file, prepared.execution(), std::move(rows_only)};
  };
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
    each[index] = plan_file(index, std::move(rows));
  };
  // A limit takes the files' rows in order; without one, thousands of
  // files are planned on a few threads.
  share_work(files.size(), limit ? 1 : helpers_for(files.size()), failure, plan_at);
  failure.rethrow_if_failed();
  for (std::optional<PlannedFile>& file : each) {
    if (file) planned.push_back(std::move(*file));
  }
  return duckdb::make_uniq<TableStream>(std::move(planned), std::move(batch_type), threads);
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
      open_files(context, table->session, paths, footer_initial_read_size, "Failed to open Tarnel file ");
  for (const OpenedFile& file : opened) check_same_columns(*table, file);
  for (size_t index = 0; index < opened.size(); ++index) {
    files.push_back(
        table_file(*table, opened[index], std::move(unopened[index].partition_values), unopened[index].file_index));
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
  const bool united = options.union_by_name.value_or(partitions.names.empty());
  const bool deferred = !united && paths.size() > 1;
  std::vector<OpenedFile> opened =
      open_files(context, session, deferred ? std::vector<std::string>{paths.front()} : paths,
                 options.footer_initial_read_size_bytes, "Failed to infer schema: ");

  DType dtype = opened.front().file.dtype();
  DType visible = opened.front().visible;
  arrow::Schema schema = opened.front().schema;
  std::vector<bool> in_every_file;
  if (opened.size() > 1) {
    std::vector<FileColumns> columns;
    columns.reserve(opened.size());
    for (const OpenedFile& file : opened) columns.push_back(FileColumns{file.path, file.file.dtype(), file.schema});
    MergedColumns merged = merge_file_columns(columns);
    dtype = std::move(merged.dtype);
    visible = duckdb_visible_dtype(dtype);
    schema = std::move(merged.schema);
    in_every_file = std::move(merged.takes_filters);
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
  const std::optional<FileStatistics> single_statistics =
      paths.size() == 1 ? opened.front().file.footer().statistics : std::nullopt;
  auto table = std::make_shared<const OpenedTable>(OpenedTable{
      session, runtime, paths.front(), opened.front().reader, std::move(dtype), std::move(visible), std::move(schema),
      data->all_types, rows, single_statistics, max_in_flight, options.predicate_pushdown, std::move(in_every_file),
      paths.size() == 1 ? opened.front().in_use : nullptr, partition_ids,
      paths.size() == 1 && !partitions.values.empty() ? partitions.values.front() : std::vector<duckdb::Value>(), 0,
      std::nullopt});
  data->table = table;
  const auto values_of = [&](size_t index) {
    return partitions.values.empty() ? std::vector<duckdb::Value>() : std::move(partitions.values[index]);
  };
  if (paths.size() == 1) {
    data->files.push_back(table);
  } else {
    for (size_t index = 0; index < opened.size(); ++index) {
      data->files.push_back(table_file(*table, opened[index], values_of(index), index));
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
  copy->footer_initial_read_size = footer_initial_read_size;
  copy->plan_filters = plan_filters;
  copy->prune_filters = prune_filters;
  copy->row_ranges = row_ranges;
  copy->limit = limit;
  copy->unread_columns = unread_columns;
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
  auto data = bind_files(context, info.session, expand_file_list(context, input.inputs[0]), options,
                         hive_options(context, input.named_parameters));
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
