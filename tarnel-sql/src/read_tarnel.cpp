// read_tarnel: a DuckDB table function over one Tarnel file.
//
// The file is opened at bind time; its logical type becomes the table's
// columns through the Arrow type mapping. Scanning is parallel: DuckDB's
// threads take the splits in file order (their batch indices keep that order
// where DuckDB must) and each exports its own to Arrow and converts it with
// DuckDB's Arrow conversion, while the splits' reads and decoding run ahead
// on the Tarnel runtime (a bounded number, so a LIMIT does not read the
// whole file). Filters DuckDB
// pushes become the scan's filter (convert/table_filters.hpp), so zones that
// cannot match are never read. The virtual column `file_row_number` holds
// each row's index in the file; filters that name only it and constants
// become the scan's row selection (convert/row_index_filter.hpp), so fetching
// rows by index reads only the zones that hold them.

#include <duckdb.hpp>
#include <duckdb/function/table/arrow.hpp>
#include <duckdb/common/multi_file/multi_file_reader.hpp>
#include <duckdb/execution/expression_executor.hpp>
#include <duckdb/main/extension/extension_loader.hpp>
#include <duckdb/parser/expression/constant_expression.hpp>
#include <duckdb/parser/expression/function_expression.hpp>
#include <duckdb/parser/tableref/table_function_ref.hpp>
#include <duckdb/planner/expression/bound_columnref_expression.hpp>
#include <duckdb/planner/expression/bound_conjunction_expression.hpp>
#include <duckdb/planner/expression/bound_reference_expression.hpp>
#include <duckdb/optimizer/optimizer_extension.hpp>
#include <duckdb/planner/operator/logical_filter.hpp>
#include <duckdb/planner/operator/logical_get.hpp>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <tarnel/array/arrow/c_schema.hpp>
#include <tarnel/array/arrow/dtype_to_arrow.hpp>
#include <tarnel/array/arrow/session.hpp>
#include <tarnel/array/arrow/to_arrow.hpp>
#include <tarnel/array/canonical/canonical.hpp>
#include <tarnel/array/executor/execution.hpp>
#include <tarnel/array/expr/conjuncts.hpp>
#include <tarnel/array/expr/expression.hpp>
#include <tarnel/array/scalar_fn/fns/cast/cast.hpp>
#include <tarnel/array/scalar_fn/fns/get_item/get_item.hpp>
#include <tarnel/array/scalar_fn/fns/literal/literal.hpp>
#include <tarnel/array/scalar_fn/fns/pack/pack.hpp>
#include <tarnel/file/footer/file_statistics.hpp>
#include <tarnel/file/open/open_options.hpp>
#include <tarnel/io/channel.hpp>
#include <tarnel/io/runtime.hpp>
#include <tarnel/io/session.hpp>
#include <tarnel/layout/layouts/row_idx/row_idx.hpp>
#include <tarnel/scan/prune_ahead.hpp>
#include <tarnel/scan/scan.hpp>

#include "convert/exact_types.hpp"
#include "convert/filter_expression.hpp"
#include "convert/like_filter.hpp"
#include "convert/row_index_filter.hpp"
#include "convert/visible_types.hpp"
#include "convert/table_filters.hpp"
#include "persistent/column_statistics.hpp"
#include "persistent/footer_cache.hpp"
#include "persistent/tarnel_sink.hpp"
#include "tarnel/sql/register.hpp"
#include "tarnel_function_info.hpp"

namespace tarnel::sql {
namespace {

// The row number, under the id and name DuckDB's Parquet reader gives it, so
// one query text fetches rows by index from either file.
constexpr duckdb::column_t kRowNumberColumn = duckdb::MultiFileReader::COLUMN_IDENTIFIER_FILE_ROW_NUMBER;
constexpr const char* kRowNumberName = "file_row_number";

template <class T>
T or_throw(TarnelResult<T> result, const char* prefix) {
  if (!result.ok()) throw duckdb::IOException(std::string(prefix) + result.error().to_string());
  return std::move(result).value();
}

// What every scan of one bound file shares.
struct OpenedTable {
  TarnelSession session;
  RuntimeHandle runtime;
  std::string path;  // as the query named it, for messages
  LayoutReaderRef reader;
  DType dtype;           // the file's struct type
  DType visible;         // the same as DuckDB is shown it (convert/visible_types.hpp)
  arrow::Schema schema;  // one field per column of `visible`
  duckdb::vector<duckdb::LogicalType> types;  // DuckDB's type of each column
  uint64_t rows = 0;
  std::optional<FileStatistics> statistics;  // one set per column
  size_t max_in_flight = 4;
  bool predicate_pushdown = true;
  std::weak_ptr<const OpenedTable> self;
};

// Column `column` of the table as filters name it.
std::optional<FilterColumn> table_column(const OpenedTable& table, duckdb::idx_t column) {
  const StructFields& fields = table.dtype.as_struct_fields();
  if (column >= fields.size() || column >= table.types.size()) return std::nullopt;
  std::optional<DType> dtype = fields.field_by_index(column);
  if (!dtype) return std::nullopt;
  const FieldName& name = fields.names()[column];
  return FilterColumn{get_item(name, root()), std::move(*dtype), table.types[column], std::string(name.view())};
}

// Whether filters on a column may reach the scan: only where values compare
// alike in both engines.
bool takes_filters(const OpenedTable& table, duckdb::idx_t column) {
  const StructFields& fields = table.dtype.as_struct_fields();
  if (!table.predicate_pushdown || column >= fields.size() || column >= table.types.size()) return false;
  const std::optional<DType> dtype = fields.field_by_index(column);
  return dtype && compares_exactly(*dtype, table.types[column]);
}

// The filters DuckDB gave a scan of `column_ids` (keyed by position in it):
// those the scan applies exactly, and those left to DuckDB's evaluation.
SplitTableFilters split_scan_filters(const OpenedTable& table, const duckdb::TableFilterSet& filters,
                                     const duckdb::vector<duckdb::column_t>& column_ids) {
  return split_table_filters(
      filters,
      [&](duckdb::idx_t key) -> std::optional<FilterColumn> {
        // The row number and the row id have no column of the file.
        if (key >= column_ids.size() || column_ids[key] >= table.schema.fields().size()) return std::nullopt;
        return table_column(table, column_ids[key]);
      },
      table.predicate_pushdown);
}

// DuckDB's Arrow scan keeps this for its own functions; ours uses it too: a
// thread's partition is the batch index of the unit it converts.
struct ArrowScanParts : duckdb::ArrowTableFunction {
  using duckdb::ArrowTableFunction::ArrowGetPartitionData;
};

// A stretch of rows one DuckDB thread converts on its own: its place in
// file order is its batch index, so DuckDB's order-keeping operators can put
// the threads' chunks back in order.
struct ScanUnit {
  ArrayRef rows;
  duckdb::idx_t batch_index = 0;
  uint64_t first_row = 0;  // rows handed out before it
};

using SplitResult = TarnelResult<std::optional<ArrayRef>>;

// The splits a coroutine on the runtime takes from the scan, in file order,
// for DuckDB's threads to take from `ready` without a trip through the
// runtime each. The coroutine takes one split per credit it is given.
struct ReadAhead {
  ReadAhead(Scan scan, RuntimeHandle runtime, size_t max_in_flight)
      : stream(std::move(scan), std::move(runtime), max_in_flight) {}
  ScanStream stream;  // the coroutine's alone
  std::mutex mutex;   // guards `ready`, `splits_to_share` (and the hand-out state of SplitStream)
  std::condition_variable arrived;
  std::deque<SplitResult> ready;  // an error or the end (no array) is last
  std::optional<size_t> splits_to_share;  // set before the first split is read
};

// The rows a filtered scan prunes before its first split is read, to learn
// how few splits its filter keeps: a few dozen windows, so a LIMIT under a
// filter that keeps nothing for long waits no more than that for its rows.
constexpr uint64_t kRowsPrunedFirst = uint64_t{1} << 26;

asio::awaitable<void> read_ahead(std::shared_ptr<ReadAhead> ahead, Receiver<char> credits, size_t threads) {
  // However the coroutine ends, the threads waiting for a split learn of it.
  struct Last {
    ReadAhead& ahead;
    bool queued = false;
    ~Last() {
      if (queued) return;
      {
        const std::lock_guard<std::mutex> lock(ahead.mutex);
        if (!ahead.splits_to_share) ahead.splits_to_share = ahead.stream.scan().split_count();
        ahead.ready.emplace_back(TarnelError::other("the scan was stopped"));
      }
      ahead.arrived.notify_all();
    }
  } last{*ahead};
  // Pruned ahead only under a filter: every split of a scan without one
  // keeps its selected rows. A failure is left for the split it concerns.
  size_t splits = ahead->stream.scan().split_count();
  if (ahead->stream.scan().has_filter()) {
    const TarnelResult<std::optional<size_t>> kept =
        co_await ahead->stream.count_kept_splits(threads, kRowsPrunedFirst);
    if (kept.ok() && kept->has_value()) splits = **kept;
  }
  {
    const std::lock_guard<std::mutex> lock(ahead->mutex);
    ahead->splits_to_share = splits;
  }
  ahead->arrived.notify_all();
  while (co_await credits.recv()) {
    SplitResult split = co_await ahead->stream.next();
    last.queued = !split.ok() || !split->has_value();
    {
      const std::lock_guard<std::mutex> lock(ahead->mutex);
      ahead->ready.push_back(std::move(split));
    }
    // One thread takes a split; the end (or a failure) is for all of them.
    if (last.queued) {
      ahead->arrived.notify_all();
      co_return;
    }
    ahead->arrived.notify_one();
  }
}

// One pass over the file shared by DuckDB's threads: the splits, read and
// decoded ahead on the runtime, are handed out in file order, each thread
// exporting and converting its own. Units start at one DuckDB vector and
// double up to whole splits: the first small ones let a LIMIT met early stop
// DuckDB's threads before they have each taken a split (and the scan started
// the next ones); later ones cost one export per split. The splits taken
// from the scan but not yet handed out start at one and double with each
// split handed out, up to a quarter of the splits the scan may have under
// way, which are that many fewer. It is an Arrow stream only so that
// DuckDB's Arrow scan sets the scan up.
class SplitStream final : public duckdb::ArrowArrayStreamWrapper {
 public:
  SplitStream(std::shared_ptr<const OpenedTable> table, Scan scan, arrow::DataType batch_type, size_t threads)
      : table_(std::move(table)),
        batch_type_(std::move(batch_type)),
        most_ready_(std::max<size_t>(1, table_->max_in_flight / 4)),
        ahead_(std::make_shared<ReadAhead>(std::move(scan), table_->runtime,
                                           std::max<size_t>(1, table_->max_in_flight - most_ready_))) {
    number_of_rows = static_cast<int64_t>(table_->rows);
    auto [credits, taken] = unbounded_channel<char>();
    credits_.emplace(std::move(credits));
    credits_->try_send(1);
    producer_.emplace(table_->runtime.spawn(read_ahead(ahead_, std::move(taken), threads)));
  }

  size_t split_count() const { return ahead_->stream.scan().split_count(); }

  // Whether the scan returns so few rows that one of DuckDB's threads takes
  // them all as fast as the runtime decodes them.
  bool returns_few_rows() const { return ahead_->stream.scan().selects_at_most(kEagerSelectionRows); }

  // The splits DuckDB's threads may share: under a filter, those it keeps
  // when pruning tells before the first split is read. Waits for that.
  size_t splits_to_share() const {
    std::unique_lock<std::mutex> lock(ahead_->mutex);
    ahead_->arrived.wait(lock, [&] { return ahead_->splits_to_share.has_value(); });
    return *ahead_->splits_to_share;
  }

  // Percent of the splits done (DuckDB reads it from its own thread).
  double progress() const {
    const size_t splits = split_count();
    return splits == 0 ? 100.0
                       : 100.0 * static_cast<double>(ahead_->stream.splits_done()) / static_cast<double>(splits);
  }

  // The next unit in file order, from any thread; none at the end.
  std::optional<ScanUnit> take() {
    // Credits and the wake of another thread go out once the lock is
    // released (declared before it): a thread woken while it is held only
    // waits for it, and waking the coroutine takes a system call.
    struct AfterUnlock {
      SplitStream& stream;
      size_t credits = 0;
      bool wake_another = false;
      ~AfterUnlock() {
        for (size_t credit = 0; credit < credits; ++credit) stream.credits_->try_send(1);
        if (wake_another) stream.ahead_->arrived.notify_one();
      }
    } after{*this};
    std::unique_lock<std::mutex> lock(ahead_->mutex);
    while (!split_ || taken_ == split_->len()) {
      if (done_) return std::nullopt;
      if (ahead_->ready.empty()) {
        ahead_->arrived.wait(lock);
        continue;
      }
      SplitResult& next = ahead_->ready.front();
      // Left queued: every thread that asks fails alike.
      if (!next.ok()) throw read_error(next.error());
      std::optional<ArrayRef> split = std::move(*next);
      ahead_->ready.pop_front();
      if (!split) {
        done_ = true;
        return std::nullopt;
      }
      split_ = std::move(split);
      taken_ = 0;
      // One more split for the one handed out, and more while ramping up.
      const size_t allowed = std::min(allowed_ready_ * 2, most_ready_);
      after.credits += 1 + allowed - allowed_ready_;
      allowed_ready_ = allowed;
    }
    const uint64_t end = std::min<uint64_t>(taken_ + unit_rows_, split_->len());
    unit_rows_ = std::min<uint64_t>(unit_rows_ * 2, kMaxSplitRows);
    TarnelResult<ArrayRef> rows = split_->slice(taken_, end);
    if (!rows.ok()) throw read_error(rows.error());
    ScanUnit unit{std::move(rows).value(), next_batch_++, rows_taken_};
    rows_taken_ += end - taken_;
    taken_ = end;
    // Rows left for another waiting thread: wake one (each passes it on).
    after.wake_another = taken_ < split_->len() || !ahead_->ready.empty();
    return unit;
  }

  // The unit's rows as one Arrow struct array, in the calling thread.
  duckdb::shared_ptr<duckdb::ArrowArrayWrapper> to_duckdb_arrow(ArrayRef rows) const {
    auto chunk = duckdb::make_shared_ptr<duckdb::ArrowArrayWrapper>();
    ExecutionCtx ctx(table_->session);
    auto arrow_session = table_->session.get_or_insert_default<ArrowSession>();
    auto exported = or_throw(to_arrow(*arrow_session, std::move(rows), arrow::Field("", batch_type_, false), ctx),
                             "Failed to convert to Arrow: ");
    auto handed = std::move(exported).into_c(&chunk->arrow_array);
    if (!handed.ok()) throw duckdb::IOException("Failed to convert to Arrow: " + handed.error().to_string());
    return chunk;
  }

  duckdb::shared_ptr<duckdb::ArrowArrayWrapper> GetNextChunk() override {
    std::optional<ScanUnit> unit = take();
    if (!unit) return duckdb::make_shared_ptr<duckdb::ArrowArrayWrapper>();  // no release callback: the end
    return to_duckdb_arrow(std::move(unit->rows));
  }

 private:
  // A failure of the scan, naming the file it read (as a context over the
  // error would show it: the error stays queued for the other threads).
  duckdb::IOException read_error(const TarnelError& error) const {
    return duckdb::IOException("Failed to read Tarnel file: " + table_->path + ":\n  " + error.to_string());
  }

  std::shared_ptr<const OpenedTable> table_;
  arrow::DataType batch_type_;
  size_t most_ready_;  // splits taken from the scan and not handed out, at most
  std::shared_ptr<ReadAhead> ahead_;
  std::optional<Sender<char>> credits_;
  // Guarded by ahead_->mutex:
  size_t allowed_ready_ = 1;
  bool done_ = false;
  std::optional<ArrayRef> split_;  // the split being handed out
  uint64_t taken_ = 0;             // its rows handed out so far
  uint64_t unit_rows_ = STANDARD_VECTOR_SIZE;  // rows of the next unit
  duckdb::idx_t next_batch_ = 0;
  uint64_t rows_taken_ = 0;
  // Last: dropping it first stops the coroutine before the rest goes.
  std::optional<Task<void>> producer_;
};

// A name for the row numbers' field among the table's own.
std::string row_number_field(const StructFields& fields) {
  std::string name = kRowNumberName;
  while (fields.field(FieldName(name))) name += '_';
  return name;
}

// One bind of the table function: the file, and the filters taken from
// DuckDB's plan that are not table filters. It makes each scan's stream
// itself (init_global), so DuckDB's Arrow stream factory is never asked.
struct TarnelBindData final : duckdb::ArrowScanFunctionData {
  explicit TarnelBindData(std::shared_ptr<const OpenedTable> opened)
      : duckdb::ArrowScanFunctionData(&no_factory, 0), table(std::move(opened)) {}
  std::shared_ptr<const OpenedTable> table;
  std::vector<Expression> plan_filters;  // over the table's columns, each applied exactly
  std::optional<RowRanges> row_ranges;   // the rows the plan's row-number filters keep
  duckdb::arrow_column_map_t arrow_columns;  // the Arrow types of the columns and of the row number

  static duckdb::unique_ptr<duckdb::ArrowArrayStreamWrapper> no_factory(uintptr_t, duckdb::ArrowStreamParameters&) {
    throw duckdb::InternalException("read_tarnel makes its streams itself");
  }

  // The stream of one scan of `column_ids` (DuckDB's ids, in output order)
  // under `pushed`, the part of DuckDB's table filters it applies. The
  // columns at the positions `unread` marks are nulls, never read.
  duckdb::unique_ptr<duckdb::ArrowArrayStreamWrapper> make_stream(const duckdb::vector<duckdb::column_t>& column_ids,
                                                                  const std::vector<bool>& unread,
                                                                  std::optional<Expression> pushed,
                                                                  size_t threads) const {
    std::vector<FieldName> names;
    std::vector<Expression> columns;
    std::vector<arrow::Field> fields;
    bool row_numbers = false;
    const StructFields& stored = table->dtype.as_struct_fields();
    const StructFields& shown = table->visible.as_struct_fields();
    for (size_t position = 0; position < column_ids.size(); ++position) {
      const duckdb::column_t id = column_ids[position];
      if (position < unread.size() && unread[position]) {
        if (id == kRowNumberColumn) {
          names.emplace_back(row_number_field(stored));
          columns.push_back(lit_null(DType::primitive(PType::I64, Nullability::Nullable)));
          fields.emplace_back(std::string(names.back().view()), arrow::DataType::int64(), true);
        } else if (id < table->schema.fields().size()) {
          const arrow::Field& field = table->schema.fields()[id];
          names.emplace_back(field.name());
          columns.push_back(lit_null(*shown.field(FieldName(field.name()))));
          fields.push_back(field.with_nullable(true));
        }
        continue;
      }
      if (id == kRowNumberColumn) {
        row_numbers = true;
        names.emplace_back(row_number_field(stored));
        columns.push_back(cast(row_idx(), DType::primitive(PType::I64, Nullability::NonNullable)));
        fields.emplace_back(std::string(names.back().view()), arrow::DataType::int64(), false);
        continue;
      }
      if (id >= table->schema.fields().size()) continue;  // the row id of count(*): no field
      const arrow::Field& field = table->schema.fields()[id];
      names.emplace_back(field.name());
      Expression values = get_item(FieldName(field.name()), root());
      const std::optional<DType> stored_dtype = stored.field(FieldName(field.name()));
      const std::optional<DType> shown_dtype = shown.field(FieldName(field.name()));
      if (stored_dtype && shown_dtype && *stored_dtype != *shown_dtype) values = cast(std::move(values), *shown_dtype);
      columns.push_back(std::move(values));
      fields.push_back(field);
    }
    // One field read per column: the struct reader fetches only those.
    ScanOptions options{pack(FieldNames(std::move(names)), Nullability::NonNullable, std::move(columns)),
                        std::nullopt, SplitBy::layout(),
                        [session = table->session](ArrayRef array) -> TarnelResult<ArrayRef> {
                          ExecutionCtx ctx(session);
                          TN_ASSIGN_OR_RETURN(Canonical canonical, Canonical::execute(std::move(array), ctx));
                          return std::move(canonical).into_array();
                        }};
    if (row_ranges) options.selection = Selection::include_ranges(*row_ranges);
    std::vector<Expression> conjuncts = plan_filters;
    if (pushed) conjuncts.push_back(std::move(*pushed));
    if (!conjuncts.empty()) options.filter = balanced(conjuncts, 0, conjuncts.size(), Operator::And);
    // Only a scan that returns row numbers needs the reader that makes them.
    LayoutReaderRef reader = row_numbers ? new_row_idx_reader(0, table->reader, table->session) : table->reader;
    Scan scan = or_throw(Scan::plan(std::move(reader), std::move(options), table->session),
                         "Failed to create Tarnel stream: ");
    // The stream keeps the table alive: find the owner through a shared copy.
    return duckdb::make_uniq<SplitStream>(table->self.lock(), std::move(scan),
                                          arrow::DataType::struct_(std::move(fields)), threads);
  }
};

// The table column a reference of DuckDB's plan names, when filters may use it.
ColumnLookup plan_columns(const duckdb::LogicalGet& get, const TarnelBindData& bind) {
  return [&get, &bind](const duckdb::BoundColumnRefExpression& ref) -> std::optional<FilterColumn> {
    const auto& ids = get.GetColumnIds();
    if (ref.binding.table_index != get.table_index || ref.binding.column_index >= ids.size()) return std::nullopt;
    const duckdb::ColumnIndex& id = ids[ref.binding.column_index];
    if (id.IsVirtualColumn() || id.HasChildren() || !takes_filters(*bind.table, id.GetPrimaryIndex()))
      return std::nullopt;
    return table_column(*bind.table, id.GetPrimaryIndex());
  };
}

// LIKE and DuckDB's prefix, suffix and contains over one string column
// become expression filters when they convert exactly; the column is named
// by its binding here and by reference when the filter reaches the scan.
bool pushdown_expression(duckdb::ClientContext&, const duckdb::LogicalGet& get, duckdb::Expression& expr) {
  const ColumnLookup column_of = plan_columns(get, get.bind_data->Cast<TarnelBindData>());
  const std::optional<Expression> like =
      like_filter_to_expression(expr, [&](const duckdb::Expression& strings) -> std::optional<Expression> {
        if (strings.GetExpressionClass() != duckdb::ExpressionClass::BOUND_COLUMN_REF) return std::nullopt;
        std::optional<FilterColumn> column = column_of(strings.Cast<duckdb::BoundColumnRefExpression>());
        if (!column || !column->dtype.is_utf8()) return std::nullopt;
        return column->expr;
      });
  return like.has_value();
}

// Whether a reference of DuckDB's plan names the row number.
IsRowNumber plan_row_number(const duckdb::LogicalGet& get) {
  return [&get](const duckdb::BoundColumnRefExpression& ref) {
    const auto& ids = get.GetColumnIds();
    return ref.binding.table_index == get.table_index && ref.binding.column_index < ids.size() &&
           ids[ref.binding.column_index].GetPrimaryIndex() == kRowNumberColumn;
  };
}

// Takes the conjuncts of `filters` on the row number alone as the scan's
// selection. Taken even without predicate push-down: DuckDB would make table
// filters of them, which it cannot apply itself to a virtual column.
void take_row_number_filters(const duckdb::LogicalGet& get, TarnelBindData& bind,
                             duckdb::vector<duckdb::unique_ptr<duckdb::Expression>>& filters) {
  const IsRowNumber is_row_number = plan_row_number(get);
  for (size_t i = 0; i < filters.size();) {
    if (std::optional<RowRanges> rows = row_index_filter_ranges(*filters[i], is_row_number, bind.table->rows)) {
      bind.row_ranges = bind.row_ranges ? intersect_row_ranges(*bind.row_ranges, *rows) : std::move(*rows);
      filters.erase(filters.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
}

// Before DuckDB's optimizers run: the row-number conjuncts of a filter right
// above a scan of ours become the scan's selection. DuckDB's rewriting of a
// list of a thousand row numbers, constant by constant, costs more than
// fetching the rows; what is not taken here still reaches
// pushdown_complex_filter, folded.
void take_row_numbers_first(duckdb::OptimizerExtensionInput& input, duckdb::unique_ptr<duckdb::LogicalOperator>& plan) {
  for (auto& child : plan->children) take_row_numbers_first(input, child);
  if (plan->type != duckdb::LogicalOperatorType::LOGICAL_FILTER || plan->children.size() != 1 ||
      plan->children[0]->type != duckdb::LogicalOperatorType::LOGICAL_GET) {
    return;
  }
  auto& filter = plan->Cast<duckdb::LogicalFilter>();
  auto& get = plan->children[0]->Cast<duckdb::LogicalGet>();
  auto* bind = dynamic_cast<TarnelBindData*>(get.bind_data.get());
  if (bind == nullptr || filter.HasProjectionMap()) return;
  duckdb::LogicalFilter::SplitPredicates(filter.expressions);
  take_row_number_filters(get, *bind, filter.expressions);
  if (filter.expressions.empty()) plan = std::move(plan->children[0]);
}

// DuckDB hands the plan's conjuncts over the scan here. Taken are those on the
// row number alone (they become the scan's selection) and those that would
// not become table filters (an OR across columns) and convert exactly; the
// rest stay, so DuckDB's statistics keep working on them. Those that
// convert are pruned ahead (scan/prune_ahead.hpp) while DuckDB plans on: the
// scan's pruning then finds the statistics read.
void pushdown_complex_filter(duckdb::ClientContext&, duckdb::LogicalGet& get, duckdb::FunctionData* data,
                             duckdb::vector<duckdb::unique_ptr<duckdb::Expression>>& filters) {
  auto& bind = data->Cast<TarnelBindData>();
  take_row_number_filters(get, bind, filters);
  const ColumnLookup column_of = plan_columns(get, bind);
  std::vector<Expression> pruned_ahead;  // all at once: the scan joins those on one column
  for (size_t i = 0; i < filters.size();) {
    const duckdb::Expression& filter = *filters[i];
    std::optional<Expression> taken;
    if (!bind.table->predicate_pushdown) {
      ++i;
      continue;
    }
    if (filter.GetExpressionType() == duckdb::ExpressionType::CONJUNCTION_OR && names_several_columns(filter)) {
      taken = filter_expression_to_tarnel(filter, column_of);
    }
    if (!taken) {
      // Left for DuckDB to make a table filter of, which reaches the scan
      // in this form when it converts.
      if (std::optional<Expression> expected = filter_expression_to_tarnel(filter, column_of)) {
        pruned_ahead.push_back(std::move(*expected));
      }
      ++i;
      continue;
    }
    pruned_ahead.push_back(*taken);
    bind.plan_filters.push_back(std::move(*taken));
    filters.erase(filters.begin() + static_cast<std::ptrdiff_t>(i));
  }
  if (std::optional<Expression> all = and_collect(std::move(pruned_ahead))) {
    prune_ahead(bind.table->reader, *all, bind.table->runtime);
  }
}

std::shared_ptr<OpenedTable> open_table(const TarnelSession& session, const std::string& path,
                                        duckdb::ClientContext& context) {
  RuntimeHandle runtime = runtime_handle(session);
  TarnelFile file = or_throw(open_with_cached_footer(context, session, path),
                             ("Failed to open Tarnel file " + path + ": ").c_str());
  if (!file.dtype().is_struct()) throw duckdb::InvalidInputException("Expected struct dtype for schema conversion");
  LayoutReaderRef reader = or_throw(file.layout_reader(), "Failed to create layout reader: ");
  auto arrow_session = session.get_or_insert_default<ArrowSession>();
  DType visible = duckdb_visible_dtype(file.dtype());
  arrow::Schema schema = or_throw(to_arrow_schema(*arrow_session, visible), "Failed to convert schema: ");
  const auto threads = static_cast<size_t>(duckdb::TaskScheduler::GetScheduler(context).NumberOfThreads());
  auto table = std::make_shared<OpenedTable>(OpenedTable{session, runtime, path, std::move(reader), file.dtype(),
                                                         std::move(visible), std::move(schema), {},
                                                         file.row_count(), file.footer().statistics,
                                                         std::max<size_t>(threads, 1) + 2, true, {}});
  table->self = table;
  return table;
}

// The bind of a scan of the file at `path`: the file opened (its footer
// cached for the binds after it) and its columns as DuckDB's types.
duckdb::unique_ptr<TarnelBindData> bind_file(duckdb::ClientContext& context, const TarnelSession& session,
                                             const std::string& path, bool predicate_pushdown) {
  std::shared_ptr<OpenedTable> table = open_table(session, path, context);
  table->predicate_pushdown = predicate_pushdown;
  auto data = duckdb::make_uniq<TarnelBindData>(table);
  auto exported = export_schema(table->schema, &data->schema_root.arrow_schema);
  if (!exported.ok()) throw duckdb::InvalidInputException("Failed to convert schema: " + exported.error().to_string());
  duckdb::ArrowTableFunction::PopulateArrowTableSchema(duckdb::DBConfig::GetConfig(context), data->arrow_table,
                                                       data->schema_root.arrow_schema);
  data->all_types = data->arrow_table.GetTypes();
  data->arrow_columns = data->arrow_table.GetColumns();
  data->arrow_columns[kRowNumberColumn] = duckdb::make_shared_ptr<duckdb::ArrowType>(duckdb::LogicalType::BIGINT);
  table->types = data->all_types;  // before any scan shares the table
  return data;
}

duckdb::unique_ptr<duckdb::FunctionData> bind(duckdb::ClientContext& context, duckdb::TableFunctionBindInput& input,
                                              duckdb::vector<duckdb::LogicalType>& return_types,
                                              duckdb::vector<std::string>& names) {
  const auto& info = input.info->Cast<TarnelFunctionInfo>();
  bool predicate_pushdown = true;
  if (const auto pushdown = input.named_parameters.find("predicate_pushdown");
      pushdown != input.named_parameters.end() && !pushdown->second.IsNull()) {
    predicate_pushdown = pushdown->second.GetValue<bool>();
  }
  auto data = bind_file(context, info.session, input.inputs[0].GetValue<std::string>(), predicate_pushdown);
  names = data->arrow_table.GetNames();
  return_types = data->all_types;
  return data;
}

duckdb::unique_ptr<duckdb::NodeStatistics> cardinality(duckdb::ClientContext&, const duckdb::FunctionData* data) {
  const auto& bind = data->Cast<TarnelBindData>();
  uint64_t rows = bind.table->rows;
  if (bind.row_ranges) {
    rows = 0;
    for (const RowRange& range : *bind.row_ranges) rows += range.len();
  }
  return duckdb::make_uniq<duckdb::NodeStatistics>(rows, rows);
}

double progress(duckdb::ClientContext&, const duckdb::FunctionData*, const duckdb::GlobalTableFunctionState* global) {
  const auto* stream = dynamic_cast<const SplitStream*>(global->Cast<duckdb::ArrowScanGlobalState>().stream.get());
  return stream != nullptr ? stream->progress() : -1.0;  // unknown
}

duckdb::unique_ptr<duckdb::BaseStatistics> statistics(duckdb::ClientContext&, const duckdb::FunctionData* data,
                                                      duckdb::column_t column) {
  const OpenedTable& table = *data->Cast<TarnelBindData>().table;
  if (!table.statistics || column >= table.statistics->size() || column >= table.types.size()) return nullptr;
  const std::optional<DType> dtype = table.dtype.as_struct_fields().field_by_index(column);
  if (!dtype) return nullptr;
  const auto [stats, stats_dtype] = table.statistics->get(column);
  return column_statistics(stats, stats_dtype, *dtype, table.types[column]);
}

// count(*) asks for no column: DuckDB then scans the "empty" column we
// declare, which DuckDB's Arrow scan knows as the row-id column: it reads no
// field and fills only row numbers. The row number of each row in the file
// is the scan's row index.
duckdb::virtual_column_map_t virtual_columns(duckdb::ClientContext&, duckdb::optional_ptr<duckdb::FunctionData>) {
  duckdb::virtual_column_map_t columns;
  columns.insert(std::make_pair(duckdb::COLUMN_IDENTIFIER_EMPTY, duckdb::TableColumn("", duckdb::LogicalType::BIGINT)));
  columns.insert(std::make_pair(kRowNumberColumn, duckdb::TableColumn(kRowNumberName, duckdb::LogicalType::BIGINT)));
  return columns;
}

duckdb::TableFunctionInitInput without_empty_column(const duckdb::TableFunctionInitInput& input) {
  duckdb::vector<duckdb::column_t> columns = input.column_ids;
  for (auto& column : columns) {
    if (column == duckdb::COLUMN_IDENTIFIER_EMPTY) column = duckdb::COLUMN_IDENTIFIER_ROW_ID;
  }
  return duckdb::TableFunctionInitInput(input.bind_data, std::move(columns), input.projection_ids, input.filters,
                                        input.sample_options, input.op);
}

// The state DuckDB's Arrow scan keeps, with the table filters the scan
// leaves to DuckDB's evaluation.
struct TarnelGlobalState final : duckdb::ArrowScanGlobalState {
  // Over the scan's columns (by position); none when the scan applies all.
  duckdb::unique_ptr<duckdb::Expression> kept_filter;
};

// A thread's state in DuckDB's Arrow scan, with where its unit starts.
struct TarnelLocalState final : duckdb::ArrowScanLocalState {
  using duckdb::ArrowScanLocalState::ArrowScanLocalState;
  uint64_t first_row = 0;  // of the unit being converted, in rows handed out
  // The thread's own copy of the kept filters, and what evaluates them.
  duckdb::unique_ptr<duckdb::Expression> kept_filter;
  duckdb::unique_ptr<duckdb::ExpressionExecutor> executor;
  duckdb::SelectionVector kept_rows{STANDARD_VECTOR_SIZE};
};

SplitStream& split_stream(duckdb::ArrowScanGlobalState& global) {
  return static_cast<SplitStream&>(*global.stream);  // make_stream() made it
}

// DuckDB's type of the scan column with id `id`.
duckdb::LogicalType scanned_type(const TarnelBindData& bind, duckdb::column_t id) {
  if (id == kRowNumberColumn) return duckdb::LogicalType::BIGINT;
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

// The positions of `input.column_ids` whose values DuckDB never reads:
// columns it filters on but does not return, when the scan applies their
// filters itself. A filter column is otherwise read a second time, after the
// filter, only to be converted and left out.
std::vector<bool> unread_columns(const duckdb::TableFunctionInitInput& input, const std::vector<KeptTableFilter>& kept) {
  std::vector<bool> unread(input.column_ids.size(), !input.projection_ids.empty());
  for (const duckdb::idx_t returned : input.projection_ids) {
    if (returned < unread.size()) unread[returned] = false;
  }
  for (const KeptTableFilter& filter : kept) {
    if (filter.key < unread.size()) unread[filter.key] = false;
  }
  return unread;
}

// The state DuckDB's Arrow scan keeps, over our stream: the threads it may
// use are bounded by the splits there are to share; the columns DuckDB
// filters on but does not return are converted too, then left out.
duckdb::unique_ptr<duckdb::GlobalTableFunctionState> init_global(duckdb::ClientContext& context,
                                                                 duckdb::TableFunctionInitInput& input) {
  const auto& bind = input.bind_data->Cast<TarnelBindData>();
  auto global = duckdb::make_uniq<TarnelGlobalState>();
  SplitTableFilters filters;
  if (input.filters) filters = split_scan_filters(*bind.table, *input.filters, input.column_ids);
  global->kept_filter = kept_filter_expression(bind, filters.kept, input.column_ids);
  const auto threads = static_cast<duckdb::idx_t>(duckdb::TaskScheduler::GetScheduler(context).NumberOfThreads());
  global->stream =
      bind.make_stream(input.column_ids, unread_columns(input, filters.kept), std::move(filters.pushed), threads);
  // A thread more than there are splits would only wait for the end, and
  // every thread waiting must be woken before the scan ends. A few rows need
  // one: each thread more sets up its allocator and takes a hand-off per
  // split, for a handful of rows each.
  const SplitStream& splits = split_stream(*global);
  global->max_threads =
      splits.returns_few_rows() ? 1 : std::max<duckdb::idx_t>(1, std::min(threads, splits.splits_to_share()));
  if (!input.projection_ids.empty()) {
    global->projection_ids = input.projection_ids;
    for (const duckdb::column_t id : input.column_ids) global->scanned_types.push_back(scanned_type(bind, id));
  }
  return global;
}

// As DuckDB's Arrow scan sets up a thread, but without taking a unit yet:
// a thread takes one only when it is asked for rows.
duckdb::unique_ptr<duckdb::LocalTableFunctionState> init_local(duckdb::ExecutionContext& context,
                                                               duckdb::TableFunctionInitInput& input,
                                                               duckdb::GlobalTableFunctionState* global) {
  auto local = duckdb::make_uniq<TarnelLocalState>(duckdb::make_uniq<duckdb::ArrowArrayWrapper>(), context.client);
  local->column_ids = without_empty_column(input).column_ids;
  local->filters = input.filters.get();
  const auto& shared = global->Cast<TarnelGlobalState>();
  if (!input.projection_ids.empty()) local->all_columns.Initialize(context.client, shared.scanned_types);
  if (shared.kept_filter) {
    local->kept_filter = shared.kept_filter->Copy();
    local->executor = duckdb::make_uniq<duckdb::ExpressionExecutor>(context.client, *local->kept_filter);
  }
  return local;
}

// Each thread converts the units it takes into DuckDB chunks itself; only
// taking a unit is shared. The filters left to DuckDB are applied here, and a
// vector they empty is skipped: an empty chunk would end the scan.
void scan(duckdb::ClientContext&, duckdb::TableFunctionInput& input, duckdb::DataChunk& output) {
  auto& bind = input.bind_data->Cast<TarnelBindData>();
  auto& local = input.local_state->Cast<TarnelLocalState>();
  auto& global = input.global_state->Cast<TarnelGlobalState>();
  // Every scanned column, those DuckDB filters on but does not return too.
  duckdb::DataChunk& rows = global.CanRemoveFilterColumns() ? local.all_columns : output;
  for (bool first = true;; first = false) {
    if (local.chunk_offset >= static_cast<duckdb::idx_t>(local.chunk->arrow_array.length)) {
      std::optional<ScanUnit> unit = split_stream(global).take();
      if (!unit) {
        output.SetCardinality(0);  // rows of a vector the filters emptied may be left in it
        return;
      }
      auto chunk = split_stream(global).to_duckdb_arrow(std::move(unit->rows));
      local.Reset();
      local.chunk = std::move(chunk);
      local.batch_index = unit->batch_index;
      local.first_row = unit->first_row;
    }
    const auto size = std::min<duckdb::idx_t>(
        STANDARD_VECTOR_SIZE, static_cast<duckdb::idx_t>(local.chunk->arrow_array.length) - local.chunk_offset);
    const duckdb::idx_t start = local.first_row + local.chunk_offset;  // the row ids' first
    if (&rows != &output || !first) rows.Reset();
    rows.SetCardinality(size);
    duckdb::ArrowTableFunction::ArrowToDuckDB(local, bind.arrow_columns, rows, start);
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

duckdb::unique_ptr<duckdb::TableRef> replace_tarnel_name(duckdb::ClientContext&, duckdb::ReplacementScanInput& input,
                                                         duckdb::optional_ptr<duckdb::ReplacementScanData>) {
  const std::string& name = input.table_name;
  if (!duckdb::ReplacementScan::CanReplace(name, {"tarnel"})) return nullptr;
  auto ref = duckdb::make_uniq<duckdb::TableFunctionRef>();
  duckdb::vector<duckdb::unique_ptr<duckdb::ParsedExpression>> children;
  children.push_back(duckdb::make_uniq<duckdb::ConstantExpression>(duckdb::Value(name)));
  ref->function = duckdb::make_uniq<duckdb::FunctionExpression>(kReadTarnel, std::move(children));
  return ref;
}

// EXPLAIN's view of the scan: DuckDB shows the projection and the table
// filters itself, but not the conjuncts the scan took from the plan.
duckdb::InsertionOrderPreservingMap<std::string> describe_scan(duckdb::TableFunctionToStringInput& input) {
  duckdb::InsertionOrderPreservingMap<std::string> shown;
  shown["Function"] = duckdb::StringUtil::Upper(kReadTarnel);
  if (!input.bind_data) return shown;
  std::vector<Expression> conjuncts = input.bind_data->Cast<TarnelBindData>().plan_filters;
  if (!conjuncts.empty()) shown["Predicate"] = balanced(conjuncts, 0, conjuncts.size(), Operator::And).to_string();
  return shown;
}

}  // namespace

void check_tarnel_table(duckdb::ClientContext& context, const TarnelSession& session, const std::string& path) {
  bind_file(context, session, path, true);
}

void register_tarnel(duckdb::DatabaseInstance& db, const TarnelSession& session) {
  duckdb::TableFunction function(kReadTarnel, {duckdb::LogicalType::VARCHAR}, scan, bind, init_global, init_local);
  function.projection_pushdown = true;
  function.filter_pushdown = true;
  function.filter_prune = true;
  // No supports_pushdown_type: every table filter is taken (the scan applies
  // the exact ones, DuckDB's evaluation in scan() the rest), as DuckDB's own
  // filter step after a scan looks virtual columns such as the row number up
  // among the table's columns and fails.
  function.pushdown_expression = pushdown_expression;
  function.pushdown_complex_filter = pushdown_complex_filter;
  function.named_parameters["predicate_pushdown"] = duckdb::LogicalType::BOOLEAN;
  function.cardinality = cardinality;
  function.table_scan_progress = progress;
  function.to_string = describe_scan;
  function.statistics = statistics;
  function.get_virtual_columns = virtual_columns;
  function.get_partition_data = ArrowScanParts::ArrowGetPartitionData;
  function.function_info = duckdb::make_shared_ptr<TarnelFunctionInfo>(session);
  duckdb::ExtensionLoader loader(db, "tarnel");
  loader.RegisterFunction(function);
  loader.RegisterFunction(tarnel_copy_function());
  duckdb::DBConfig::GetConfig(db).replacement_scans.emplace_back(replace_tarnel_name);
  duckdb::OptimizerExtension row_numbers_first;
  row_numbers_first.pre_optimize_function = take_row_numbers_first;
  duckdb::DBConfig::GetConfig(db).optimizer_extensions.push_back(std::move(row_numbers_first));
}

}  // namespace tarnel::sql
