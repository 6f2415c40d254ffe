#include "persistent/tarnel_sink.hpp"

#include <duckdb/common/arrow/arrow_appender.hpp>
#include <duckdb/common/arrow/arrow_converter.hpp>
#include <duckdb/function/table/arrow/arrow_duck_schema.hpp>

#include <algorithm>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <spdlog/spdlog.h>

#include <tarnel/array/arrow/c_array.hpp>
#include <tarnel/array/arrow/c_schema.hpp>
#include <tarnel/array/arrow/dtype_from_arrow.hpp>
#include <tarnel/array/arrow/session.hpp>
#include <tarnel/file/strategy/write_strategy.hpp>
#include <tarnel/file/writer/file_writer.hpp>
#include <tarnel/io/channel.hpp>
#include <tarnel/io/runtime.hpp>
#include <tarnel/io/session.hpp>

#include "persistent/output_file.hpp"
#include "tarnel_function_info.hpp"

namespace tarnel::sql {
namespace {

// Rows per array handed to the writer, as `tn convert` reads Parquet.
constexpr duckdb::idx_t kBatchRows = 8192;
// Batches converted ahead of the writer: enough to keep it busy, few enough
// that a slow disk does not pile rows up in memory.
constexpr size_t kBatchesAhead = 2;
// The cells (rows times columns) that the closing files beyond the first few
// may still hold between them: about as much as two batches of 64 columns.
constexpr uint64_t kClosingCells = uint64_t{2} * kBatchRows * 64;

// DuckDB's rows as the writer takes them: its chunks copied as they are sunk,
// turned into Arrow arrays and imported by the file's writer on the runtime.
// The thread that sinks them is, for a COPY … PARTITION_BY, the one that
// flushes every file in turn under DuckDB's lock: the conversion there left
// under two processors busy over thousands of small files.
struct RowFormat {
  DType dtype;           // the file's struct type
  arrow::Schema schema;  // the rows as DuckDB exports them
  duckdb::vector<duckdb::LogicalType> types;
  duckdb::ClientProperties properties;
  duckdb::unordered_map<duckdb::idx_t, const duckdb::shared_ptr<duckdb::ArrowTypeExtensionData>> extension_types;
  TarnelSession session;
};

// Rows [from, to) of a copied chunk.
struct RowPiece {
  std::shared_ptr<duckdb::DataChunk> chunk;
  duckdb::idx_t from = 0;
  duckdb::idx_t to = 0;
};

// The pieces of one array handed to the writer.
using RowBatch = std::vector<RowPiece>;

TarnelResult<ArrayRef> import_batch(const RowFormat& format, const RowBatch& batch) {
  duckdb::idx_t rows = 0;
  for (const RowPiece& piece : batch) rows += piece.to - piece.from;
  ArrowArray exported;
  try {
    duckdb::ArrowAppender appender(format.types, rows, format.properties, format.extension_types);
    for (const RowPiece& piece : batch) appender.Append(*piece.chunk, piece.from, piece.to, piece.chunk->size());
    exported = appender.Finalize();
  } catch (const std::exception& e) {
    return TarnelError::other("Failed to convert from Arrow: " + duckdb::ErrorData(e).RawMessage());
  }
  auto arrow_session = format.session.get_or_insert_default<ArrowSession>();
  auto imported = arrow::import_array(&exported, format.schema.struct_type());
  if (!imported.ok()) return TarnelError::other("Failed to convert from Arrow: " + imported.error().to_string());
  auto array = arrow_session->import_record_batch(*imported, format.schema.fields());
  if (!array.ok()) return TarnelError::other("Failed to convert from Arrow: " + array.error().to_string());
  return std::move(array).value();
}

// A batch of rows, or (empty) the mark that every row was sent. A channel
// that closes without the mark was abandoned: the query failed or was
// cancelled, and the file must not be completed.
using SinkItem = std::optional<RowBatch>;

class ChannelArrayStream final : public ArrayStream {
 public:
  ChannelArrayStream(std::shared_ptr<const RowFormat> format, Receiver<SinkItem> rows)
      : format_(std::move(format)), rows_(std::move(rows)) {}

  const DType& dtype() const override { return format_->dtype; }

  asio::awaitable<std::optional<TarnelResult<ArrayRef>>> next() override {
    if (ended_) co_return std::nullopt;
    std::optional<SinkItem> item = co_await rows_.recv();
    if (!item || !*item) ended_ = true;
    if (!item) co_return TarnelResult<ArrayRef>(TarnelError::other("the query stopped before all its rows were written"));
    if (!*item) co_return std::nullopt;
    TarnelResult<ArrayRef> array = import_batch(*format_, **item);
    if (!array.ok()) ended_ = true;
    co_return array;
  }

 private:
  std::shared_ptr<const RowFormat> format_;
  Receiver<SinkItem> rows_;
  bool ended_ = false;
};

// What a file's writer task ends with: the message of its failure, or none.
using WriteOutcome = TarnelResult<std::optional<std::string>>;

std::optional<std::string> failure_of(const WriteOutcome& outcome) {
  return outcome.ok() ? *outcome : outcome.error().to_string();
}

// The files of one COPY being closed. A COPY … PARTITION_BY closes its many
// files one after another on the DuckDB thread that flushes them, under
// DuckDB's lock: waiting there for each file's writer to end would leave
// every other thread idle. Instead a file closes while DuckDB goes on, a few
// at once; the close that leaves no file open (the COPY's last) waits for
// them all and reports the first failure, so the COPY ends only when every
// file is complete, or fails.
//
// Small files close many at once: each one's end is a chain of short steps
// from task to task, and with two files a worker closing, DuckDB's thread
// waited for the oldest most of the time while the workers slept between
// steps. Past `fewest` files, the rows handed to the closing files stay
// under a budget, so large files keep close to `fewest` at once.
class ClosingFiles {
 public:
  ClosingFiles(size_t fewest, size_t most, uint64_t most_cells)
      : fewest_(fewest), most_(std::max(fewest, most)), most_cells_(most_cells) {}
  ClosingFiles(const ClosingFiles&) = delete;
  ClosingFiles& operator=(const ClosingFiles&) = delete;
  // A COPY that failed lets its closing files end rather than cut them off.
  ~ClosingFiles() {
    for (Closing& file : closing_) (void)file.writer.blocking_join();
  }

  void opened() {
    std::lock_guard lock(mutex_);
    ++open_;
  }

  // A file dropped unfinished: the COPY failed.
  void abandoned() {
    std::lock_guard lock(mutex_);
    --open_;
  }

  // Takes the writer of a file whose rows (`cells`: rows times columns) have
  // all been handed over, to compress the last of them and commit the file;
  // throws the first failure of those it waited for.
  void close(Task<WriteOutcome> writer, uint64_t cells) {
    std::vector<Task<WriteOutcome>> ended;
    {
      std::lock_guard lock(mutex_);
      closing_.push_back(Closing{std::move(writer), cells});
      closing_cells_ += cells;
      --open_;
      const auto over = [&] {
        if (open_ == 0) return !closing_.empty();
        if (closing_.size() <= fewest_) return false;
        return closing_.size() > most_ || closing_cells_ > most_cells_;
      };
      while (over()) {
        closing_cells_ -= closing_.front().cells;
        ended.push_back(std::move(closing_.front().writer));
        closing_.pop_front();
      }
    }
    std::optional<std::string> failed;
    for (Task<WriteOutcome>& closed : ended) {
      std::optional<std::string> failure = failure_of(closed.blocking_join());
      if (failure && !failed) failed = std::move(failure);
    }
    if (failed) throw duckdb::IOException(*failed);
  }

 private:
  struct Closing {
    Task<WriteOutcome> writer;
    uint64_t cells = 0;
  };
  const size_t fewest_;
  const size_t most_;
  const uint64_t most_cells_;
  std::mutex mutex_;
  size_t open_ = 0;
  uint64_t closing_cells_ = 0;
  std::deque<Closing> closing_;
};

size_t worker_threads(const TarnelSession& session) { return runtime_handle(session).upgrade()->worker_threads(); }

// From two files a worker closing at once, to sixteen while they are small.
std::shared_ptr<ClosingFiles> closing_files(const TarnelSession& session) {
  const size_t workers = std::max<size_t>(1, worker_threads(session));
  return std::make_shared<ClosingFiles>(2 * workers, 16 * workers, kClosingCells);
}

struct SinkBindData final : duckdb::FunctionData {
  SinkBindData(TarnelSession session, DType dtype, arrow::Schema schema, duckdb::vector<duckdb::LogicalType> types,
               duckdb::ClientProperties properties)
      : session(std::move(session)),
        dtype(std::move(dtype)),
        schema(std::move(schema)),
        types(std::move(types)),
        properties(std::move(properties)),
        strategy(WriteStrategyBuilder(this->session).with_concurrency(worker_threads(this->session)).build()),
        closing(closing_files(this->session)) {}

  duckdb::unique_ptr<duckdb::FunctionData> Copy() const override { return duckdb::make_uniq<SinkBindData>(*this); }
  bool Equals(const duckdb::FunctionData& other) const override { return &other == this; }

  TarnelSession session;
  DType dtype;            // the file's struct type
  arrow::Schema schema;   // the rows as DuckDB exports them
  duckdb::vector<duckdb::LogicalType> types;
  duckdb::ClientProperties properties;
  // One for every file: a COPY … PARTITION_BY writes thousands.
  LayoutStrategyRef strategy;
  std::shared_ptr<ClosingFiles> closing;  // shared by the copies DuckDB makes
  // How the writers take the rows, made by the first file (it needs DuckDB's
  // context) and shared by the others and the copies DuckDB makes.
  struct FormatSlot {
    std::mutex mutex;
    std::shared_ptr<const RowFormat> format;
  };
  std::shared_ptr<FormatSlot> format = std::make_shared<FormatSlot>();

  std::shared_ptr<const RowFormat> row_format(duckdb::ClientContext& context) const {
    std::lock_guard lock(format->mutex);
    if (!format->format) {
      format->format = std::make_shared<const RowFormat>(
          RowFormat{dtype, schema, types, properties, duckdb::ArrowTypeExtensionData::GetExtensionTypes(context, types),
                    session});
    }
    return format->format;
  }
};

// The file opened, every row of `rows` written, then the file committed; the
// rows end without their end mark when the query failed, and then nothing
// is. The output is opened here, not on the thread that sinks the rows:
// that is the thread that flushes a partitioned COPY's files one by one.
asio::awaitable<WriteOutcome> write_and_commit(duckdb::DatabaseInstance& db, TarnelWriteOptions options,
                                               ArrayStreamPtr rows, std::string path, RuntimeHandle runtime) {
  OpenedOutput opened = co_await open_output_file(db, path, std::move(runtime));
  if (!opened.file) co_return std::optional<std::string>(std::move(opened.failure));
  OutputFile& target = *opened.file;  // outlives the writer, which writes to it
  TarnelResult<WrittenFile> written = co_await std::move(options).write(target.target(), std::move(rows));
  if (!written.ok()) co_return std::optional<std::string>("Failed to write Tarnel file: " + written.error().to_string());
  TarnelResult<void> committed = co_await target.commit();
  if (!committed.ok()) {
    co_return std::optional<std::string>("Failed to shutdown Tarnel writer: " + committed.error().to_string());
  }
  spdlog::info("tarnel_sql::persistent::sink: Successfully written file path={}", path);
  co_return std::optional<std::string>();
}

// One output file: the writer task reading batches from the channel, and
// the rows not yet gathered into a full batch. What DuckDB's thread does for
// a file is copy its rows; the rest is the writer's, on the runtime.
class SinkFile final : public duckdb::GlobalFunctionData {
 public:
  SinkFile(duckdb::ClientContext& context, const SinkBindData& bind, const std::string& path)
      : runtime_(runtime_handle(bind.session)), format_(bind.row_format(context)), closing_(bind.closing) {
    auto [tx, rx] = channel<SinkItem>(kBatchesAhead);
    rows_.emplace(std::move(tx));
    auto options = TarnelWriteOptions(bind.session).with_strategy(bind.strategy);
    writer_.emplace(runtime_.spawn_cpu(write_and_commit(duckdb::DatabaseInstance::GetDatabase(context),
                                                        std::move(options),
                                                        std::make_unique<ChannelArrayStream>(format_, std::move(rx)),
                                                        path, runtime_)));
    closing_->opened();
  }

  // An unfinished file is abandoned: the writer sees the channel close
  // without the end mark and fails, and the temporary file goes with it.
  ~SinkFile() override {
    rows_.reset();
    if (writer_) {
      (void)writer_->blocking_join();
      closing_->abandoned();
    }
  }

  void append(duckdb::DataChunk& chunk) {
    if (chunk.size() == 0) return;
    auto copy = std::make_shared<duckdb::DataChunk>();
    copy->Initialize(duckdb::Allocator::DefaultAllocator(), format_->types, chunk.size());
    chunk.Copy(*copy);
    std::lock_guard lock(mutex_);
    cells_ += copy->size() * format_->types.size();
    duckdb::idx_t at = 0;
    while (at < copy->size()) {
      const duckdb::idx_t take = std::min(copy->size() - at, kBatchRows - pending_rows_);
      pending_.push_back(RowPiece{copy, at, at + take});
      at += take;
      pending_rows_ += take;
      if (pending_rows_ == kBatchRows) send_pending();
    }
  }

  // The file closes while DuckDB goes on (ClosingFiles); the COPY's last
  // close reports whether every file was written.
  void finish() {
    std::lock_guard lock(mutex_);
    if (pending_rows_ > 0) send_pending();
    send(SinkItem());
    rows_.reset();
    Task<WriteOutcome> writer = std::move(*writer_);
    writer_.reset();
    closing_->close(std::move(writer), cells_);
  }

 private:
  void send_pending() {
    RowBatch batch = std::move(pending_);
    pending_.clear();
    pending_rows_ = 0;
    send(SinkItem(std::move(batch)));
  }

  // A refused send means the writer has stopped: its error is the reason.
  void send(SinkItem item) {
    if (rows_->try_send(std::move(item)) == TrySend::Sent) return;
    if (block_on(runtime_, rows_->send(std::move(item)))) return;  // NOLINT(bugprone-use-after-move): moved only when sent
    const std::optional<std::string> failure = failure_of(writer_->blocking_join());
    writer_.reset();
    closing_->abandoned();
    throw duckdb::IOException(failure.value_or("Failed to write Tarnel file: the writer ended early"));
  }

  RuntimeHandle runtime_;
  std::shared_ptr<const RowFormat> format_;
  std::shared_ptr<ClosingFiles> closing_;  // DuckDB may drop its bind data before the file
  std::optional<Sender<SinkItem>> rows_;
  std::optional<Task<WriteOutcome>> writer_;
  std::mutex mutex_;  // DuckDB may sink from several threads when it writes one file per thread
  RowBatch pending_;
  duckdb::idx_t pending_rows_ = 0;
  uint64_t cells_ = 0;  // rows times columns handed to the writer
};

duckdb::unique_ptr<duckdb::FunctionData> bind(duckdb::ClientContext& context, duckdb::CopyFunctionBindInput& input,
                                              const duckdb::vector<std::string>& names,
                                              const duckdb::vector<duckdb::LogicalType>& types) {
  for (const auto& [name, values] : input.info.options) {
    // A Tarnel file compresses its own columns; the file as a whole never is.
    if (duckdb::StringUtil::CIEquals(name, "compression")) {
      const std::string kind = values.size() == 1 ? duckdb::StringUtil::Lower(values[0].ToString()) : "";
      if (kind == "none" || kind == "uncompressed") continue;
      // An invalid-input error, not an internal one: DuckDB takes internal errors as fatal to the database.
      throw duckdb::InvalidInputException("Tarnel does not support file level compression.");
    }
    throw duckdb::BinderException("Unrecognized option for COPY TO Tarnel: " + name);
  }
  TarnelSession session = registered_session(context);
  duckdb::ClientProperties properties = context.GetClientProperties();
  ArrowSchema c_schema{};
  duckdb::ArrowConverter::ToArrowSchema(&c_schema, types, names, properties);
  auto schema = arrow::import_schema(&c_schema);
  if (!schema.ok()) {
    throw duckdb::InvalidInputException("Failed to derive Tarnel DType from writer schema: " +
                                        schema.error().to_string());
  }
  auto arrow_session = session.get_or_insert_default<ArrowSession>();
  auto dtype = dtype_from_arrow_schema(*arrow_session, schema->fields());
  if (!dtype.ok()) {
    throw duckdb::InvalidInputException("Failed to derive Tarnel DType from writer schema: " +
                                        dtype.error().to_string());
  }
  return duckdb::make_uniq<SinkBindData>(std::move(session), std::move(dtype).value(), std::move(schema).value(), types,
                                         std::move(properties));
}

duckdb::unique_ptr<duckdb::GlobalFunctionData> init_global(duckdb::ClientContext& context, duckdb::FunctionData& bind,
                                                           const std::string& path) {
  return duckdb::make_uniq<SinkFile>(context, bind.Cast<SinkBindData>(), path);
}

duckdb::unique_ptr<duckdb::LocalFunctionData> init_local(duckdb::ExecutionContext&, duckdb::FunctionData&) {
  return duckdb::make_uniq<duckdb::LocalFunctionData>();
}

void sink(duckdb::ExecutionContext&, duckdb::FunctionData&, duckdb::GlobalFunctionData& file,
          duckdb::LocalFunctionData&, duckdb::DataChunk& input) {
  file.Cast<SinkFile>().append(input);
}

void combine(duckdb::ExecutionContext&, duckdb::FunctionData&, duckdb::GlobalFunctionData&,
             duckdb::LocalFunctionData&) {}

void finalize(duckdb::ClientContext&, duckdb::FunctionData&, duckdb::GlobalFunctionData& file) {
  file.Cast<SinkFile>().finish();
}

// One thread sinks into the file, in the order of the query's rows.
duckdb::CopyFunctionExecutionMode execution_mode(bool, bool) {
  return duckdb::CopyFunctionExecutionMode::REGULAR_COPY_TO_FILE;
}

}  // namespace

duckdb::CopyFunction tarnel_copy_function() {
  duckdb::CopyFunction function("tarnel");
  function.copy_to_bind = bind;
  function.copy_to_initialize_global = init_global;
  function.copy_to_initialize_local = init_local;
  function.copy_to_sink = sink;
  function.copy_to_combine = combine;
  function.copy_to_finalize = finalize;
  function.execution_mode = execution_mode;
  function.extension = "tarnel";
  return function;
}

}  // namespace tarnel::sql
