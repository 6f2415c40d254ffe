#include "tarnel/sql/parquet_batch_reader.hpp"

// DuckDB's header defines the Arrow C structs under its own guard: first.
#include <duckdb.hpp>
#include <duckdb/common/arrow/arrow_appender.hpp>
#include <duckdb/common/arrow/arrow_converter.hpp>
#include <duckdb/common/arrow/appender/append_data.hpp>
#include <duckdb/common/arrow/arrow_buffer.hpp>
#include <duckdb/common/arrow/arrow_wrapper.hpp>
#include <duckdb/common/types/arrow_string_view_type.hpp>
#include <duckdb/execution/operator/helper/physical_result_collector.hpp>
#include <duckdb/execution/operator/scan/physical_table_scan.hpp>
#include <duckdb/execution/physical_plan_generator.hpp>
#include <duckdb/main/client_config.hpp>
#include <duckdb/main/prepared_statement_data.hpp>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <utility>
#include <deque>
#include <limits>

#include "tarnel/array/arrow/c_schema.hpp"
#include "tarnel/error/allocation_failure.hpp"
#include "tarnel/error/stop.hpp"
#include "tarnel/io/std_file.hpp"
#include "tarnel/sql/offline_database.hpp"
#include "appender_room.hpp"
#include "duckdb_allocator.hpp"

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

// Strings and blobs as Arrow views: DuckDB's own strings are views already,
// so short values need no copy of their bytes, and the batches arrive in the
// canonical string form the write path would otherwise rebuild them into.
// DuckDB exports views only for an Arrow format version that has them; below
// it, it quietly falls back to offsets.
duckdb::ClientProperties arrow_properties(duckdb::ClientProperties properties) {
  properties.produce_arrow_string_view = true;
  properties.arrow_output_version = std::max(properties.arrow_output_version, duckdb::ArrowFormatVersion::V1_4);
  return properties;
}

// DuckDB's Arrow schema announces UUIDs as string views when views are asked
// for, but its appender still writes them as strings with 32-bit offsets; read
// as views, those buffers are garbage. Say what the appender writes, at every
// depth of nesting.
void describe_uuids_as_written(ArrowSchema& schema, const duckdb::LogicalType& type) {
  static constexpr const char* kUtf8 = "u";
  switch (type.id()) {
    case duckdb::LogicalTypeId::UUID:
      schema.format = kUtf8;
      return;
    case duckdb::LogicalTypeId::LIST:
    case duckdb::LogicalTypeId::MAP:  // a list of key-value structs
      if (schema.n_children == 1) describe_uuids_as_written(*schema.children[0], duckdb::ListType::GetChildType(type));
      return;
    case duckdb::LogicalTypeId::ARRAY:
      if (schema.n_children == 1) describe_uuids_as_written(*schema.children[0], duckdb::ArrayType::GetChildType(type));
      return;
    case duckdb::LogicalTypeId::STRUCT: {
      const auto& children = duckdb::StructType::GetChildTypes(type);
      for (size_t i = 0; i < children.size() && i < static_cast<size_t>(schema.n_children); ++i) {
        describe_uuids_as_written(*schema.children[i], children[i].second);
      }
      return;
    }
    default:
      return;
  }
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

// DuckDB expands glob patterns in file names ("x[1].parquet" would read
// "x1.parquet", "*" several files). Reading through a descriptor of the file
// we opened ourselves names exactly that file, whatever its name holds.
// Only a regular file is read: DuckDB would wait on a FIFO for good.
class OpenedInput {
 public:
  static TarnelResult<OpenedInput> open(const std::string& path) {
    int error = 0;
    TarnelResult<LocalFileRef> file = LocalFile::open_read(path, &error);
    if (error != 0) return TarnelError::from_io(error, "Failed to open " + path);
    TN_ASSIGN_OR_RETURN(LocalFileRef opened, std::move(file));
    return OpenedInput(std::move(opened), path);
  }
  // The name DuckDB opens.
  std::string descriptor_path() const { return "/proc/self/fd/" + std::to_string(file_->fd()); }
  // DuckDB's messages name the descriptor; show the user's path instead.
  std::string user_text(std::string message) const {
    const std::string alias = descriptor_path();
    for (size_t at = message.find(alias); at != std::string::npos; at = message.find(alias, at + path_.size())) {
      message.replace(at, alias.size(), path_);
    }
    return message;
  }

 private:
  OpenedInput(LocalFileRef file, std::string path) : file_(std::move(file)), path_(std::move(path)) {}
  LocalFileRef file_;
  std::string path_;
};

// The opened file and its database, shared by every reader of it.
struct ParquetBatchReader::File {
  std::optional<OpenedInput> input;
  std::unique_ptr<duckdb::DuckDB> db;
  std::string literal;  // the file as an SQL string literal
  uint64_t batch_rows = kParquetBatchRows;
  arrow::Schema schema;
  arrow::DataType batch_type;
  duckdb::vector<duckdb::LogicalType> types;
  int64_t row_count = 0;
  std::vector<uint64_t> row_group_rows;
  bool has_row_number_column = false;  // a column that `file_row_number` would clash with
  std::vector<bool> string_views;      // of each column: whether it arrives as string views
  // DuckDB's allocator keeps freed memory for reuse for a while; at the rate
  // a scan frees it, that is hundreds of megabytes. Every few tens of millions
  // of values read it is handed back, so memory stays bounded however long the
  // file. Each hand-back empties every arena and stalls all threads while
  // their address translations are flushed, so not often. Only DuckDB's
  // arenas: DuckDB's own flush trims glibc's heaps too, which hold the
  // writer's buffers, and the writer faulted those pages in again at once
  // (a third of the conversion's page faults, a twentieth of its time).
  mutable DuckDBMemoryRelease freed_memory{uint64_t{32} << 20};

  void release_freed_memory(uint64_t rows) const { freed_memory.count(rows * std::max<size_t>(types.size(), 1)); }

  // DuckDB's failures, naming the user's path rather than the descriptor.
  TarnelError duckdb_error(std::string message) const {
    message = without_shell_advice(std::move(message));
    return TarnelError::external(input ? input->user_text(std::move(message)) : std::move(message));
  }
  TarnelError duckdb_error(const duckdb::ErrorData& error) const { return duckdb_error(duckdb_error_text(error)); }

  // What `run` returns, or what it threw as duckdb_error.
  template <class Run>
  auto catching(Run&& run) const {
    return catch_duckdb(std::forward<Run>(run), [this](std::string message) { return duckdb_error(std::move(message)); });
  }
};

namespace {

// One string view from DuckDB's string: a short string's 16 bytes are
// already the view (its length, then its bytes padded with zeros, cleared
// here rather than trusted); a long one is copied to the batch's one data
// buffer, as DuckDB's appender does.
void append_string_view(duckdb::ArrowAppendData& data, const duckdb::string_t& value, duckdb::arrow_string_view_t& view) {
  static_assert(sizeof(duckdb::string_t) == 16 && sizeof(duckdb::arrow_string_view_t) == 16);
  const uint32_t length = value.GetSize();
  if (length <= duckdb::ArrowStringViewConstants::MAX_INLINED_BYTES) {
    uint64_t words[2];
    std::memcpy(words, &value, sizeof(words));
    // Bytes 0-3 are the length; of the twelve after it, the first `length` are the string's.
    const uint32_t low_bytes = 4 + std::min<uint32_t>(length, 4);
    const uint32_t high_bytes = length > 4 ? length - 4 : 0;
    words[0] &= low_bytes >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * low_bytes)) - 1;
    words[1] &= high_bytes >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * high_bytes)) - 1;
    std::memcpy(&view, words, sizeof(words));
    return;
  }
  duckdb::ArrowBuffer& bytes = data.GetAuxBuffer();
  view = duckdb::arrow_string_view_t(static_cast<int32_t>(length), value.GetData(), 0, static_cast<int32_t>(data.offset));
  bytes.resize(data.offset + length);
  std::memcpy(bytes.data() + data.offset, value.GetData(), length);
  data.offset += length;
}

// DuckDB's appender of strings as views, in one pass without its per-row
// copy and clearing of short strings: the same buffers, with the same bytes.
void append_string_views(duckdb::ArrowAppendData& data, duckdb::Vector& input, duckdb::idx_t from, duckdb::idx_t to,
                         duckdb::idx_t input_size) {
  const duckdb::idx_t size = to - from;
  duckdb::UnifiedVectorFormat format;
  input.ToUnifiedFormat(input_size, format);
  duckdb::ArrowBuffer& validity = data.GetValidityBuffer();
  duckdb::ArrowAppendData::ResizeValidity(validity, data.row_count + size);
  duckdb::ArrowBuffer& views = data.GetMainBuffer();
  views.resize(views.size() + sizeof(duckdb::arrow_string_view_t) * size);
  // Long strings' bytes go to another buffer: the views stay where they are.
  auto* out = views.GetData<duckdb::arrow_string_view_t>() + data.row_count - from;
  const auto* values = duckdb::UnifiedVectorFormat::GetData<duckdb::string_t>(format);
  const bool all_valid = format.validity.AllValid();
  for (duckdb::idx_t i = from; i < to; ++i) {
    const duckdb::idx_t row = data.row_count + i - from;
    auto& view = out[i];
    const duckdb::idx_t source = format.sel->get_index(i);
    if (!all_valid && !format.validity.RowIsValid(source)) {
      data.SetNull(validity.data(), row / 8, static_cast<uint8_t>(row % 8));
      view = duckdb::arrow_string_view_t(0, "");
      continue;
    }
    append_string_view(data, values[source], view);
  }
  data.row_count += size;
}

// DuckDB's Arrow appender with its children made, appended and finished as
// its own appender does, but for strings appended as views by
// `append_string_views`. Columns with an Arrow extension type go through
// DuckDB's conversion, which this does not make: a batch with one is made
// by DuckDB's own appender.
class BatchAppender {
 public:
  using ExtensionTypes = std::unordered_map<duckdb::idx_t, const duckdb::shared_ptr<duckdb::ArrowTypeExtensionData>>;

  // `views[i]`: whether column i arrives as string views.
  BatchAppender(const duckdb::vector<duckdb::LogicalType>& types, const std::vector<bool>& views, uint64_t capacity,
                duckdb::ClientProperties properties)
      : types_(types), properties_(std::move(properties)) {
    for (size_t i = 0; i < types_.size(); ++i) {
      columns_.push_back(duckdb::ArrowAppender::InitializeChild(types_[i], capacity, properties_));
      if (columns_.back()->extension_data) {
        columns_.clear();
        rooms_.clear();
        whole_.emplace(types_, capacity, properties_, ExtensionTypes{});
        return;
      }
      rooms_.emplace_back(*columns_.back(), types_[i], capacity);
      if (i < views.size() && views[i] && types_[i] == duckdb::LogicalType::VARCHAR) {
        columns_.back()->append_vector = append_string_views;
      }
    }
  }

  // Appends rows [from, to) of `chunk`: 0, or the bytes that could not be
  // allocated for them (then nothing of them is appended).
  uint64_t append(duckdb::DataChunk& chunk, duckdb::idx_t from, duckdb::idx_t to) {
    if (whole_) {
      whole_->Append(chunk, from, to, chunk.size());
      return 0;
    }
    for (size_t i = 0; i < columns_.size(); ++i) {
      if (const uint64_t failed = rooms_[i].make(chunk.data[i], from, to, chunk.size())) return failed;
    }
    for (size_t i = 0; i < columns_.size(); ++i) {
      columns_[i]->append_vector(*columns_[i], chunk.data[i], from, to, chunk.size());
    }
    rows_ += to - from;
    return 0;
  }

  ArrowArray finish() {
    if (whole_) return whole_->Finalize();
    auto root = std::make_unique<duckdb::ArrowAppendData>(properties_);
    duckdb::ArrowAppender::AddChildren(*root, types_.size());
    ArrowArray result;
    result.children = root->child_pointers.data();
    result.n_children = static_cast<int64_t>(types_.size());
    result.length = static_cast<int64_t>(rows_);
    result.n_buffers = 1;
    result.buffers = root->buffers.data();  // a struct of rows without nulls: no validity
    result.offset = 0;
    result.null_count = 0;
    result.dictionary = nullptr;
    root->child_data = std::move(columns_);
    for (size_t i = 0; i < root->child_data.size(); ++i) {
      root->child_arrays[i] = *duckdb::ArrowAppender::FinalizeChild(types_[i], std::move(root->child_data[i]));
    }
    result.private_data = root.release();
    result.release = duckdb::ArrowAppender::ReleaseArray;
    return result;
  }

 private:
  duckdb::vector<duckdb::LogicalType> types_;
  duckdb::ClientProperties properties_;
  duckdb::vector<duckdb::unique_ptr<duckdb::ArrowAppendData>> columns_;
  std::vector<AppenderRoom> rooms_;  // of each column
  std::optional<duckdb::ArrowAppender> whole_;
  uint64_t rows_ = 0;
};

}  // namespace

namespace {

// Where one query's rows become batches. DuckDB's streaming result copies
// every chunk into a queue of its own before handing it out, and the batch
// copies it again; this takes each chunk from the query's last operator and
// appends it to the batch being made at once, and pauses the query while a
// finished batch waits to be taken, so no more than a chunk's rows are read
// ahead of the reader.
struct BatchSink {
  std::shared_ptr<const ParquetBatchReader::File> file;
  duckdb::ClientProperties properties;
  size_t row_group = 0;         // the row group being read
  size_t end_group = 0;         // the row group after the last one read
  uint64_t row_group_left = 0;  // its rows not yet in a batch
  std::optional<BatchAppender> appender;  // the batch being made
  uint64_t target = 0;          // its rows when whole
  uint64_t filled = 0;
  bool in_row_group = false;    // false past the last row group: DuckDB's chunks decide
  std::deque<duckdb::ArrowArrayWrapper> ready;
  std::optional<duckdb::InterruptState> paused;  // the query, while a batch waits
  std::optional<std::string> failure;            // ours, when the query failed for it

  // Takes the chunk's rows, or pauses the query and leaves the chunk to the
  // next call while a finished batch waits.
  duckdb::SinkResultType take(duckdb::DataChunk& chunk, const duckdb::InterruptState& interrupt) {
    if (!ready.empty()) {
      paused.emplace(interrupt);
      return duckdb::SinkResultType::BLOCKED;
    }
    const uint64_t size = chunk.size();
    for (uint64_t offset = 0; offset < size;) {
      if (!appender) start_batch(chunk.GetTypes());
      const uint64_t take = std::min(target - filled, size - offset);
      if (const uint64_t failed = appender->append(chunk, offset, offset + take)) fail_allocation(failed);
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
  void start_batch(const duckdb::vector<duckdb::LogicalType>& types) {
    // Skip empty row groups; a batch never spans two.
    while (row_group < end_group && row_group_left == 0) {
      if (++row_group < end_group) row_group_left = file->row_group_rows[row_group];
    }
    in_row_group = row_group < end_group;
    target = in_row_group ? std::min(file->batch_rows, row_group_left) : file->batch_rows;
    filled = 0;
    // Most likely to fail here, before any of the batch is made. Other
    // threads may take the room before the batch does: each append makes
    // its own, checked (but for DuckDB's whole appender, which cannot).
    if (const uint64_t bytes = arrow_appender_bytes(types, target); !address_space_has_room(bytes)) {
      fail_allocation(bytes);
    }
    appender.emplace(types, file->string_views, target, properties);
  }

  [[noreturn]] void fail_allocation(uint64_t bytes) {
    remember_failed_allocation(bytes);
    failure = failed_allocation_text(bytes);
    throw duckdb::OutOfMemoryException(*failure);  // ends the query; `failure` is what is reported
  }

  void finish_batch() {
    if (in_row_group) row_group_left -= filled;
    duckdb::ArrowArrayWrapper batch;
    batch.arrow_array = appender->finish();
    appender.reset();
    file->release_freed_memory(filled);
    ready.push_back(std::move(batch));
  }
};

struct BatchCollectorState final : duckdb::GlobalSinkState {
  duckdb::ClientProperties properties;
};

// The query's result collector: the batches go to the sink, the result itself is empty.
class BatchCollector final : public duckdb::PhysicalResultCollector {
 public:
  BatchCollector(duckdb::PhysicalPlan& plan, duckdb::PreparedStatementData& data, std::shared_ptr<BatchSink> sink)
      : PhysicalResultCollector(plan, data), sink_(std::move(sink)) {}

  duckdb::SinkResultType Sink(duckdb::ExecutionContext&, duckdb::DataChunk& chunk,
                              duckdb::OperatorSinkInput& input) const override {
    return sink_->take(chunk, input.interrupt_state);
  }
  duckdb::unique_ptr<duckdb::GlobalSinkState> GetGlobalSinkState(duckdb::ClientContext& context) const override {
    auto state = duckdb::make_uniq<BatchCollectorState>();
    state->properties = context.GetClientProperties();
    return state;
  }
  duckdb::unique_ptr<duckdb::QueryResult> GetResult(duckdb::GlobalSinkState& state) override {
    auto& collected = state.Cast<BatchCollectorState>();
    return duckdb::make_uniq<duckdb::MaterializedQueryResult>(
        statement_type, properties, names,
        duckdb::make_uniq<duckdb::ColumnDataCollection>(duckdb::Allocator::DefaultAllocator(), types),
        collected.properties);
  }
  bool ParallelSink() const override { return false; }
  bool SinkOrderDependent() const override { return true; }

 private:
  std::shared_ptr<BatchSink> sink_;
};

}  // namespace

// One query's cursor over the file's rows.
struct ParquetBatchReader::State {
  std::shared_ptr<const File> file;
  std::unique_ptr<duckdb::Connection> con;
  std::string sql;
  size_t first_group = 0;  // the row groups read: [first_group, end_group)
  size_t end_group = 0;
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
    sink->row_group = first_group;
    sink->end_group = end_group;
    if (first_group < end_group) sink->row_group_left = file->row_group_rows[first_group];
    return file->catching([&]() -> TarnelResult<void> {
      sink->properties = arrow_properties(con->context->GetClientProperties());
      // Only this query's collector: the connection's other queries keep DuckDB's own.
      auto& config = duckdb::ClientConfig::GetConfig(*con->context);
      config.get_result_collector = [sink = sink](duckdb::ClientContext&,
                                                  duckdb::PreparedStatementData& data) -> duckdb::PhysicalOperator& {
        return data.physical_plan->Make<BatchCollector>(data, sink);
      };
      pending = con->PendingQuery(sql, false);
      config.get_result_collector = nullptr;
      if (pending->HasError()) return duckdb_error(pending->GetErrorObject());
      if (pending->types != file->types) return duckdb_error("Parquet columns changed while the file was read");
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
        if (sink->failure) return TarnelError::other(*sink->failure);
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

TarnelResult<std::unique_ptr<duckdb::Connection>> connect(const ParquetBatchReader::File& file) {
  return file.catching([&] { return std::make_unique<duckdb::Connection>(*file.db); });
}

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
// past 2^63, and their sum may overflow the row numbers the ranges use.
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
const std::vector<uint64_t>& ParquetBatchReader::row_group_rows() const { return state_->file->row_group_rows; }

TarnelResult<std::unique_ptr<ParquetBatchReader>> ParquetBatchReader::open(const std::string& path,
                                                                            uint64_t batch_rows) {
  auto file = std::make_shared<File>();
  // Each query runs on the thread that fetches from it: the file is read in
  // parallel by ranges of row groups, each its own query, and DuckDB's own
  // threads would only hand every chunk of a range from one thread to another.
  TN_ASSIGN_OR_RETURN(file->db, catch_duckdb([] { return open_offline_database(1); }));
  file->batch_rows = std::max<uint64_t>(batch_rows, 1);
  TN_ASSIGN_OR_RETURN(OpenedInput input, OpenedInput::open(path));
  file->input.emplace(std::move(input));
  file->literal = sql_literal(file->input->descriptor_path());
  auto state = std::make_unique<State>();
  state->file = file;
  TN_ASSIGN_OR_RETURN(state->con, connect(*file));
  TN_TRY(read_metadata(*file, *state));
  state->sql = "SELECT * FROM read_parquet(" + file->literal + ")";
  state->end_group = file->row_group_rows.size();
  return std::unique_ptr<ParquetBatchReader>(new ParquetBatchReader(std::move(state)));
}

TarnelResult<void> ParquetBatchReader::read_metadata(File& file, State& state) {
  const std::string& literal = file.literal;
  // Every query below and every range's query would parse the footer again.
  TN_ASSIGN_OR_RETURN(auto cached, state.query("SET GLOBAL parquet_metadata_cache = true"));
  // The planning of each range's query would read the statistics of every
  // row group of every column (for the statistics' propagation, and again
  // for the join order of a query without joins), to learn nothing a copy
  // of all rows needs: at 30M rows in 128 ranges, a thirtieth of the
  // conversion's processor time. The scan still skips the row groups outside
  // its range by their row numbers.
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
  duckdb::vector<std::string> names;
  TN_TRY(file.catching([&]() -> TarnelResult<void> {
    auto prepared = state.con->Prepare("SELECT * FROM read_parquet(" + literal + ")");
    if (prepared->HasError()) return file.duckdb_error(prepared->GetErrorObject());
    file.types = prepared->GetTypes();
    names = prepared->GetNames();
    TN_ASSIGN_OR_RETURN(file.row_group_rows, scan_row_group_rows(*state.con->context, *prepared));
    return {};
  }));
  TN_TRY(check_row_group_rows(file));
  ArrowSchema c_schema{};
  TN_TRY(file.catching([&] {
    duckdb::ClientProperties properties = arrow_properties(state.con->context->GetClientProperties());
    duckdb::ArrowConverter::ToArrowSchema(&c_schema, file.types, names, properties);
    for (size_t i = 0; i < file.types.size() && i < static_cast<size_t>(c_schema.n_children); ++i) {
      describe_uuids_as_written(*c_schema.children[i], file.types[i]);
    }
  }));
  TN_ASSIGN_OR_RETURN(arrow::Schema exported, arrow::import_schema(&c_schema));
  std::vector<arrow::Field> fields;
  for (size_t i = 0; i < exported.fields().size(); ++i) {
    const arrow::Field& f = exported.fields()[i];
    bool nullable = !(i < required.size() && required[i]);
    fields.emplace_back(f.name(), f.data_type(), nullable, f.metadata());
  }
  file.has_row_number_column = std::any_of(names.begin(), names.end(), names_row_number_column);
  file.schema = arrow::Schema(std::move(fields), exported.metadata());
  for (const arrow::Field& field : file.schema.fields()) {
    file.string_views.push_back(field.data_type().id() == arrow::TypeId::Utf8View);
  }
  file.batch_type = file.schema.struct_type();
  return {};
}

bool ParquetBatchReader::reads_row_group_ranges() const {
  return !state_->file->has_row_number_column && !state_->file->row_group_rows.empty();
}

TarnelResult<std::unique_ptr<ParquetBatchReader>> ParquetBatchReader::row_groups(size_t first, size_t end) const {
  const std::shared_ptr<const File>& file = state_->file;
  const size_t groups = file->row_group_rows.size();
  TN_ASSERT(reads_row_group_ranges() && first < end && end <= groups, "a range of the file's row groups");
  uint64_t first_row = 0;
  for (size_t g = 0; g < first; ++g) first_row += file->row_group_rows[g];
  uint64_t end_row = first_row;
  for (size_t g = first; g < end; ++g) end_row += file->row_group_rows[g];

  auto state = std::make_unique<State>();
  state->file = file;
  TN_ASSIGN_OR_RETURN(state->con, connect(*file));
  // DuckDB skips the row groups outside a filter on the row number.
  state->sql = "SELECT * EXCLUDE (file_row_number) FROM read_parquet(" + file->literal +
               ", file_row_number = true) WHERE file_row_number >= " + std::to_string(first_row) +
               " AND file_row_number < " + std::to_string(end_row);
  state->first_group = first;
  state->end_group = end;
  return std::unique_ptr<ParquetBatchReader>(new ParquetBatchReader(std::move(state)));
}

TarnelResult<std::optional<arrow::ImportedArray>> ParquetBatchReader::next() {
  State& s = *state_;
  if (s.finished) return std::optional<arrow::ImportedArray>();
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
  return std::optional<arrow::ImportedArray>(std::move(imported));
}

}  // namespace tarnel::sql
