#include "tarnel/sql/parquet_batch_reader.hpp"

// DuckDB's header defines the Arrow C structs under its own guard: first.
#include <duckdb.hpp>
#include <duckdb/common/arrow/arrow_wrapper.hpp>
#include <duckdb/execution/operator/helper/physical_result_collector.hpp>
#include <duckdb/execution/operator/scan/physical_table_scan.hpp>
#include <duckdb/execution/physical_plan_generator.hpp>
#include <duckdb/main/client_config.hpp>
#include <duckdb/main/prepared_statement_data.hpp>

#include <algorithm>
#include <cctype>
#include <utility>
#include <deque>
#include <limits>

#include "tarnel/error/stop.hpp"
#include "arrow_batches/batch_appender.hpp"
#include "parquet/empty_result_collector.hpp"
#include "parquet/parquet_file.hpp"

namespace tarnel::sql {
namespace {

// The path as an SQL string literal: quotes doubled, so no path can end the literal.
std::string sql_literal(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\0') break;  // a path cannot hold NUL; never let one truncate the statement silently
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

}  // namespace

std::vector<bool> required_top_level_columns(std::span<const ParquetSchemaNode> nodes) {
  std::vector<bool> required;
  if (nodes.empty()) return required;
  auto children_of = [&](size_t i) { return std::max<int64_t>(nodes[i].num_children, 0); };
  size_t i = 1;
  for (int64_t column = 0; column < children_of(0) && i < nodes.size(); ++column) {
    required.push_back(nodes[i].repetition == "REQUIRED");
    // Skip the column's subtree: `pending` counts nodes still to visit.
    int64_t pending = children_of(i++);
    while (pending > 0 && i < nodes.size()) pending += children_of(i++) - 1;
  }
  return required;
}

namespace {

// Where one query's rows become batches. DuckDB's streaming result copies
// every chunk into a queue of its own before handing it out, and the batch
// copies it again; this takes each chunk from the query's last operator and
// appends it to the batch being made at once, and pauses the query while a
// finished batch waits to be taken, so no more than a chunk's rows are read
// ahead of the reader.
struct BatchSink {
  std::shared_ptr<const ParquetBatchReader::File> file;
  size_t row_group = 0;         // the row group being read
  uint64_t row_group_left = 0;  // its rows not yet in a batch
  std::optional<BatchAppender> appender;  // the batch being made
  uint64_t target = 0;          // its rows when whole
  uint64_t filled = 0;
  bool in_row_group = false;    // false past the last row group: DuckDB's chunks decide
  std::deque<duckdb::ArrowArrayWrapper> ready;
  std::optional<duckdb::InterruptState> paused;  // the query, while a batch waits
  std::optional<TarnelError> failure;            // ours, when the query failed for it

  // Takes the chunk's rows, or pauses the query and leaves the chunk to the
  // next call while a finished batch waits.
  duckdb::SinkResultType take(duckdb::DataChunk& chunk, const duckdb::InterruptState& interrupt) {
    if (!ready.empty()) {
      paused.emplace(interrupt);
      return duckdb::SinkResultType::BLOCKED;
    }
    const uint64_t size = chunk.size();
    for (uint64_t offset = 0; offset < size;) {
      if (!appender) start_batch();
      const uint64_t take = std::min(target - filled, size - offset);
      if (TarnelResult<void> appended = appender->append(chunk, offset, offset + take); !appended.ok()) {
        fail(std::move(appended).take_error());
      }
      offset += take;
      filled += take;
      if (filled == target) finish_batch();
    }
    return duckdb::SinkResultType::NEED_MORE_INPUT;
  }

  // The batch of rows the query gave past the last row group, if any.
  void finish() {
    if (appender && filled > 0) finish_batch();
    appender.reset();
  }

 private:
  void start_batch() {
    // Skip empty row groups; a batch never spans two.
    const size_t end_group = file->row_group_rows.size();
    while (row_group < end_group && row_group_left == 0) {
      if (++row_group < end_group) row_group_left = file->row_group_rows[row_group];
    }
    in_row_group = row_group < end_group;
    target = in_row_group ? std::min(file->batch_rows, row_group_left) : file->batch_rows;
    filled = 0;
    appender.emplace(file->format, target);
  }

  [[noreturn]] void fail(TarnelError error) {
    failure.emplace(std::move(error));
    throw duckdb::InvalidInputException(failure->to_string());  // ends the query; `failure` is what is reported
  }

  void finish_batch() {
    if (in_row_group) row_group_left -= filled;
    duckdb::ArrowArrayWrapper batch;
    batch.arrow_array = appender->finish();
    appender.reset();
    ready.push_back(std::move(batch));
  }
};

// The query's result collector: the batches go to the sink.
class BatchCollector final : public EmptyResultCollector {
 public:
  BatchCollector(duckdb::PhysicalPlan& plan, duckdb::PreparedStatementData& data, std::shared_ptr<BatchSink> sink)
      : EmptyResultCollector(plan, data), sink_(std::move(sink)) {}

  duckdb::SinkResultType Sink(duckdb::ExecutionContext&, duckdb::DataChunk& chunk,
                              duckdb::OperatorSinkInput& input) const override {
    return sink_->take(chunk, input.interrupt_state);
  }
  bool ParallelSink() const override { return false; }

 private:
  std::shared_ptr<BatchSink> sink_;
};

}  // namespace

// One query's cursor over the file's rows.
struct ParquetBatchReader::State {
  std::shared_ptr<const File> file;
  std::unique_ptr<duckdb::Connection> con;
  std::shared_ptr<BatchSink> sink;
  std::unique_ptr<duckdb::PendingQueryResult> pending;  // until the query has given every row
  bool finished = false;

  TarnelError duckdb_error(std::string message) const { return file->duckdb_error(std::move(message)); }
  TarnelError duckdb_error(const duckdb::ErrorData& error) const { return file->duckdb_error(error); }

  TarnelResult<std::unique_ptr<duckdb::MaterializedQueryResult>> query(const std::string& text) {
    return file->catching([&]() -> TarnelResult<std::unique_ptr<duckdb::MaterializedQueryResult>> {
      auto result = con->Query(text);
      if (result->HasError()) return duckdb_error(result->GetErrorObject());
      return result;
    });
  }

  // Starts the query on first use: a reader that is never read starts no work in DuckDB.
  TarnelResult<void> start_query() {
    if (sink) return {};
    sink = std::make_shared<BatchSink>();
    sink->file = file;
    if (!file->row_group_rows.empty()) sink->row_group_left = file->row_group_rows.front();
    return file->catching([&]() -> TarnelResult<void> {
      // Only this query's collector: the connection's other queries keep DuckDB's own.
      auto& config = duckdb::ClientConfig::GetConfig(*con->context);
      config.get_result_collector = [sink = sink](duckdb::ClientContext&,
                                                  duckdb::PreparedStatementData& data) -> duckdb::PhysicalOperator& {
        return data.physical_plan->Make<BatchCollector>(data, sink);
      };
      pending = con->PendingQuery(file->scan_sql(false), false);
      config.get_result_collector = nullptr;
      if (pending->HasError()) return duckdb_error(pending->GetErrorObject());
      if (pending->types != file->format->types) return duckdb_error("Parquet columns changed while the file was read");
      return {};
    });
  }

  // Runs the query until a batch is ready or every row is given.
  TarnelResult<void> run_until_batch() {
    while (sink->ready.empty() && pending) {
      if (sink->paused) {
        const duckdb::InterruptState paused = *sink->paused;
        sink->paused.reset();
        paused.Callback();
      }
      const duckdb::PendingExecutionResult step = pending->ExecuteTask();
      if (step == duckdb::PendingExecutionResult::EXECUTION_ERROR) {
        if (sink->failure) return std::move(*sink->failure);
        return duckdb_error(pending->GetErrorObject());
      }
      if (duckdb::PendingQueryResult::IsResultReady(step)) {
        sink->finish();
        std::unique_ptr<duckdb::QueryResult> result = pending->Execute();
        pending.reset();
        if (result->HasError()) return duckdb_error(result->GetErrorObject());
      } else if (step == duckdb::PendingExecutionResult::BLOCKED && !sink->paused) {
        pending->WaitForTask();  // on DuckDB's own work, not on the reader
      }
    }
    return {};
  }
};

namespace {

const duckdb::PhysicalTableScan* find_table_scan(const duckdb::PhysicalOperator& op) {
  if (op.type == duckdb::PhysicalOperatorType::TABLE_SCAN) return &op.Cast<duckdb::PhysicalTableScan>();
  for (const duckdb::PhysicalOperator& child : op.children) {
    if (const duckdb::PhysicalTableScan* scan = find_table_scan(child)) return scan;
  }
  return nullptr;
}

// The row counts of the file's row groups, in file order: the partitions that
// the prepared scan of the file reports, read from the footer. Not from
// `parquet_metadata()`, which formats every column's statistics on the way
// and fails on values it cannot format (TIMESTAMP_NS on 1677-09-21).
TarnelResult<std::vector<uint64_t>> scan_row_group_rows(duckdb::ClientContext& context,
                                                        const duckdb::PreparedStatement& prepared) {
  const duckdb::PhysicalTableScan* scan = find_table_scan(prepared.data->physical_plan->Root());
  if (scan == nullptr || !scan->function.get_partition_stats) {
    return TarnelError::external("The Parquet scan does not report its row groups");
  }
  duckdb::GetPartitionStatsInput input(scan->function, scan->bind_data.get());
  std::vector<uint64_t> rows;
  for (const duckdb::PartitionStatistics& group : scan->function.get_partition_stats(context, input)) {
    rows.push_back(group.count);
  }
  return rows;
}

// Counts come from the file as it stands: a negative one arrives as a count
// past 2^63, and their sum may overflow the row numbers the reading uses.
TarnelResult<void> check_row_group_rows(const ParquetBatchReader::File& file) {
  constexpr uint64_t kMostRows = std::numeric_limits<int64_t>::max();
  uint64_t total = 0;
  for (size_t g = 0; g < file.row_group_rows.size(); ++g) {
    const uint64_t rows = file.row_group_rows[g];
    if (rows > kMostRows) {
      return file.duckdb_error("Parquet row group " + std::to_string(g) + " has a negative row count");
    }
    if (rows > kMostRows - total) return file.duckdb_error("Parquet row groups hold more than 2^63 - 1 rows");
    total += rows;
  }
  return {};
}

bool names_row_number_column(const std::string& name) {
  static constexpr std::string_view kName = "file_row_number";
  return name.size() == kName.size() && std::equal(name.begin(), name.end(), kName.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == b;
         });
}

}  // namespace

ParquetBatchReader::ParquetBatchReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
ParquetBatchReader::~ParquetBatchReader() = default;

const arrow::Schema& ParquetBatchReader::schema() const { return state_->file->schema; }
int64_t ParquetBatchReader::row_count() const { return state_->file->row_count; }
const std::shared_ptr<const ParquetBatchReader::File>& ParquetBatchReader::file_ref() const { return state_->file; }
uint64_t ParquetBatchReader::threads() const { return state_->file->db->NumberOfThreads(); }
const std::vector<uint64_t>& ParquetBatchReader::row_group_rows() const { return state_->file->row_group_rows; }

TarnelResult<std::unique_ptr<ParquetBatchReader>> ParquetBatchReader::open(const DatabaseSettings& settings,
                                                                            const std::string& path,
                                                                            uint64_t batch_rows, uint64_t threads) {
  auto file = std::make_shared<File>();
  TN_ASSIGN_OR_RETURN(file->db, catch_duckdb([&settings, threads] {
                        return open_offline_database(settings, std::max<uint64_t>(threads, 1));
                      }));
  file->batch_rows = std::max<uint64_t>(batch_rows, 1);
  TN_ASSIGN_OR_RETURN(OpenedInput input, OpenedInput::open(path));
  file->input.emplace(std::move(input));
  file->literal = sql_literal(file->input->descriptor_path());
  auto state = std::make_unique<State>();
  state->file = file;
  TN_ASSIGN_OR_RETURN(state->con, file->connect());
  TN_TRY(read_metadata(*file, *state));
  return std::unique_ptr<ParquetBatchReader>(new ParquetBatchReader(std::move(state)));
}

TarnelResult<void> ParquetBatchReader::read_metadata(File& file, State& state) {
  const std::string& literal = file.literal;
  // Every query below and the reading's query would parse the footer again.
  TN_ASSIGN_OR_RETURN(auto cached, state.query("SET GLOBAL parquet_metadata_cache = true"));
  // The planning of a query would read the statistics of every row group
  // of every column (for the statistics' propagation, and again for the
  // join order of a query without joins), to learn nothing a copy of all
  // rows needs.
  TN_ASSIGN_OR_RETURN(auto unplanned,
                      state.query("SET GLOBAL disabled_optimizers = 'statistics_propagation,join_order'"));
  TN_ASSIGN_OR_RETURN(auto meta, state.query("SELECT num_rows FROM parquet_file_metadata(" + literal + ")"));
  if (meta->RowCount() != 1) return file.duckdb_error("Parquet metadata has no row count");
  file.row_count = meta->GetValue(0, 0).GetValue<int64_t>();

  TN_ASSIGN_OR_RETURN(auto nodes_result,
                      state.query("SELECT repetition_type, num_children FROM parquet_schema(" + literal + ")"));
  std::vector<ParquetSchemaNode> nodes;
  for (duckdb::idx_t r = 0; r < nodes_result->RowCount(); ++r) {
    auto repetition = nodes_result->GetValue(0, r);
    auto children = nodes_result->GetValue(1, r);
    nodes.push_back({repetition.IsNull() ? "" : repetition.ToString(),
                     children.IsNull() ? 0 : children.GetValue<int64_t>()});
  }
  const std::vector<bool> required = required_top_level_columns(nodes);

  // The columns as the query will produce them, without running it.
  duckdb::vector<duckdb::LogicalType> types;
  duckdb::vector<std::string> names;
  TN_TRY(file.catching([&]() -> TarnelResult<void> {
    auto prepared = state.con->Prepare(file.scan_sql(false));
    if (prepared->HasError()) return file.duckdb_error(prepared->GetErrorObject());
    types = prepared->GetTypes();
    names = prepared->GetNames();
    TN_ASSIGN_OR_RETURN(file.row_group_rows, scan_row_group_rows(*state.con->context, *prepared));
    return {};
  }));
  TN_TRY(check_row_group_rows(file));
  TarnelResult<std::shared_ptr<const BatchFormat>> format =
      BatchFormat::make(types, names, state.con->context->GetClientProperties(), file.input->path());
  // A column that no Tarnel type holds fails the conversion of the schema.
  if (!format.ok()) return std::move(format).take_error().with_context("arrow schema to dtype");
  file.format = std::move(format).value();
  const arrow::Schema& exported = file.format->schema;
  std::vector<arrow::Field> fields;
  for (size_t i = 0; i < exported.fields().size(); ++i) {
    const arrow::Field& f = exported.fields()[i];
    bool nullable = !(i < required.size() && required[i]);
    fields.emplace_back(f.name(), f.data_type(), nullable, f.metadata());
  }
  file.has_row_number_column = std::any_of(names.begin(), names.end(), names_row_number_column);
  file.schema = arrow::Schema(std::move(fields), exported.metadata());
  file.batch_type = file.schema.struct_type();
  return {};
}

bool ParquetBatchReader::reads_in_parallel() const {
  return !state_->file->has_row_number_column && !state_->file->row_group_rows.empty();
}

TarnelResult<std::optional<arrow::ImportedArray>> ParquetBatchReader::next() {
  State& s = *state_;
  if (s.finished) return std::optional<arrow::ImportedArray>();
  // The sink's batches are taken here unlocked: DuckDB's own threads would
  // make them at the same time.
  TN_ASSERT(threads() == 1, "ParquetBatchReader::next on a reader opened with one thread");
  TN_TRY(s.start_query());
  // A query DuckDB failed in the middle of leaves the reader at its end.
  TarnelResult<void> ran = catch_duckdb([&] { return s.run_until_batch(); },
                                        [&](std::string message) { return s.duckdb_error(std::move(message)); });
  if (!ran.ok()) {
    s.finished = true;
    s.pending.reset();
    return std::move(ran).take_error();
  }
  if (s.sink->ready.empty()) {
    s.finished = true;
    return std::optional<arrow::ImportedArray>();
  }
  duckdb::ArrowArrayWrapper batch = std::move(s.sink->ready.front());
  s.sink->ready.pop_front();
  ArrowArray array = batch.arrow_array;
  batch.arrow_array.release = nullptr;  // the import owns it now
  TN_ASSIGN_OR_RETURN(arrow::ImportedArray imported, arrow::import_array(&array, s.file->batch_type));
  s.file->release_freed_memory(imported);
  return std::optional<arrow::ImportedArray>(std::move(imported));
}

}  // namespace tarnel::sql
