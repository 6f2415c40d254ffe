#include "persistent/file_write.hpp"

#include <duckdb/main/database.hpp>

#include <algorithm>

#include <spdlog/spdlog.h>

#include <tarnel/array/arrow/c_array.hpp>
#include <tarnel/array/arrays/chunked/chunked.hpp>
#include <tarnel/array/arrow/session.hpp>
#include <tarnel/array/executor/execute.hpp>
#include <tarnel/array/executor/execution.hpp>
#include <tarnel/file/writer/file_writer.hpp>
#include <tarnel/io/ordered_tasks.hpp>

#include "arrow_batches/batch_appender.hpp"
#include "tarnel/sql/offline_database.hpp"

namespace tarnel::sql {
namespace {

// Batches handed over ahead of the writer, and turned into arrays side by
// side: for a file of copied rows (one of a COPY's many, or the one file of
// a query its thread sinks alone) two, enough to keep the writer busy, few
// enough that a slow disk does not pile rows up in memory across thousands
// of files; for a file that takes arrays, made by many threads
// (ordered_copy.hpp), a worker's worth, so that the thread handing them
// over seldom waits.
size_t batches_ahead(const RuntimeHandle& runtime, const SinkBatch& first) {
  if (std::holds_alternative<RowBatch>(first)) return 2;
  return std::max<size_t>(2, runtime.upgrade()->worker_threads());
}

TarnelResult<ArrayRef> import_batch(const RowFormat& format, const RowBatch& batch) {
  duckdb::idx_t rows = 0;
  for (const RowPiece& piece : batch) rows += piece.to - piece.from;
  try {
    BatchAppender appender(format.batches, rows);
    for (const RowPiece& piece : batch) TN_TRY(appender.append(*piece.chunk, piece.from, piece.to));
    return finish_batch(format, appender);
  } catch (const std::exception& e) {
    return TarnelError::other("Failed to convert from Arrow: " + duckdb_error_message(e));
  }
}

// The batches of the channel as arrays, in the channel's order. Turning
// DuckDB's rows into arrays is the writer's largest serial step: a batch is
// turned on a worker as it comes, up to `ahead` batches ahead of the one the
// writer takes.
class ChannelArrayStream final : public ArrayStream {
 public:
  ChannelArrayStream(std::shared_ptr<const RowFormat> format, Receiver<SinkItem> rows, RuntimeHandle runtime,
                     size_t ahead)
      : format_(std::move(format)), rows_(std::move(rows)), converting_(runtime, ahead), runtime_(std::move(runtime)) {}

  const DType& dtype() const override { return format_->dtype; }
  bool item_ready() override { return ended_ || converting_.front_finished(); }

  asio::awaitable<std::optional<TarnelResult<ArrayRef>>> next() override {
    if (ended_) co_return std::nullopt;
    while (!received_all_ && !converting_.is_full()) {
      // With batches being turned, only what has come: the writer takes the
      // oldest as soon as it is ready.
      std::optional<SinkItem> item;
      if (converting_.empty()) {
        item = co_await rows_.recv();
      } else {
        item = rows_.try_recv();
      }
      if (!item && !converting_.empty() && !rows_.is_ended()) break;
      if (!item || !*item) {
        received_all_ = true;
        abandoned_ = !item;
        break;
      }
      if (ArrayRef* made = std::get_if<ArrayRef>(&**item)) {
        // Pieces of arrays, cut at the batches' rows, become one array on
        // a worker, as rows would.
        if (ChunkedArray::from_array(*made)) {
          converting_.push(runtime_.spawn_cpu([pieces = std::move(*made), session = format_->session]() {
            ExecutionCtx ctx(session);
            return execute_until_canonical(pieces, ctx);
          }));
          continue;
        }
        if (converting_.empty()) co_return TarnelResult<ArrayRef>(std::move(*made));
        converting_.push(runtime_.spawn_cpu([array = std::move(*made)]() { return TarnelResult<ArrayRef>(array); }));
        continue;
      }
      converting_.push(runtime_.spawn_cpu([format = format_, batch = std::get<RowBatch>(std::move(**item))]() {
        return import_batch(*format, batch);
      }));
    }
    std::optional<TarnelResult<ArrayRef>> array = co_await converting_.next();
    if (!array) {
      ended_ = true;
      if (abandoned_) {
        co_return TarnelResult<ArrayRef>(TarnelError::other("the query stopped before all its rows were written"));
      }
      co_return std::nullopt;
    }
    if (!array->ok()) ended_ = true;
    co_return array;
  }

 private:
  std::shared_ptr<const RowFormat> format_;
  Receiver<SinkItem> rows_;
  OrderedTasks<TarnelResult<ArrayRef>> converting_;
  RuntimeHandle runtime_;
  bool received_all_ = false;  // the end mark came, or the channel closed without it
  bool abandoned_ = false;     // closed without the end mark
  bool ended_ = false;
};

// Opens made after the file's folder was made again: each undone only by
// another COPY that failed removing it in the moment between. Only a local
// folder is made: a path served elsewhere is no path of the local disk.
constexpr int kMostRemakes = 4;

// The file opened, every row of `rows` written, then the file committed; the
// rows end without their end mark when the query failed, and then nothing
// is. The output is opened here, not on the thread that sinks the rows:
// that is the thread that flushes a partitioned COPY's files one by one.
asio::awaitable<WriteOutcome> write_and_commit(duckdb::DatabaseInstance& db, TarnelWriteOptions options,
                                               ArrayStreamPtr rows, FileWrite::Target file, RuntimeHandle runtime,
                                               std::shared_ptr<OutputPlace> place, std::shared_ptr<CopyPaths> paths) {
  const std::string& path = file.path;
  const auto open_output = [&] {
    return open_output_file(db, path, file.replaces_later, file.never_replaces, file.in_folder,
                            !file.in_folder && paths->places_at_commit(), runtime, *place, file.claim);
  };
  OpenedOutput opened = co_await open_output();
  for (int remade = 0; !opened.file && remade < kMostRemakes; ++remade) {
    if (place->served_elsewhere() || !paths->remake_folder_of(path)) break;
    opened = co_await open_output();
  }
  if (!opened.file) co_return std::optional<std::string>(std::move(opened.failure));
  OutputFile& target = *opened.file;  // outlives the writer, which writes to it
  TarnelResult<WrittenFile> written = co_await std::move(options).write(target.target(), std::move(rows));
  if (!written.ok()) co_return std::optional<std::string>("Failed to write Tarnel file: " + written.error().to_string());
  TarnelResult<void> committed = co_await target.commit();
  if (!committed.ok()) {
    co_return std::optional<std::string>("Failed to shutdown Tarnel writer: " + committed.error().to_string());
  }
  paths->written(path);
  if (target.places_later()) {
    paths->place_at_commit(path, std::move(opened.file));
  } else if (std::optional<PlacedFile> placed = target.placed()) {
    paths->committed(path, *placed);
  }
  spdlog::info("tarnel_sql::persistent::sink: Successfully written file path={}", path);
  co_return std::optional<std::string>();
}

}  // namespace

TarnelResult<ArrayRef> finish_batch(const RowFormat& format, BatchAppender& appender) {
  ArrowArray exported;
  try {
    exported = appender.finish();
  } catch (const std::exception& e) {
    return TarnelError::other("Failed to convert from Arrow: " + duckdb_error_message(e));
  }
  const arrow::Schema& schema = format.batches->schema;
  auto arrow_session = format.session.get_or_insert_default<ArrowSession>();
  auto imported = arrow::import_array(&exported, schema.struct_type());
  if (!imported.ok()) return TarnelError::other("Failed to convert from Arrow: " + imported.error().to_string());
  auto array = arrow_session->import_record_batch(*imported, schema.fields());
  if (!array.ok()) return TarnelError::other("Failed to convert from Arrow: " + array.error().to_string());
  return std::move(array).value();
}

std::optional<std::string> failure_of(const WriteOutcome& outcome) {
  return outcome.ok() ? *outcome : outcome.error().to_string();
}

FileWrite::FileWrite(duckdb::DatabaseInstance& db, const TarnelSession& session, const LayoutStrategyRef& strategy,
                     std::shared_ptr<const RowFormat> format, std::shared_ptr<OutputPlace> place,
                     std::shared_ptr<CopyPaths> paths, Target target)
    : db_(db), session_(session), strategy_(strategy), runtime_(runtime_handle(session)), format_(std::move(format)),
      place_(std::move(place)), paths_(std::move(paths)), target_(std::move(target)) {}

FileWrite::~FileWrite() {
  rows_.reset();
  if (writer_) (void)writer_->blocking_join();
}

void FileWrite::start(const SinkBatch& first) {
  started_ = true;
  const size_t ahead = batches_ahead(runtime_, first);
  auto [tx, rx] = channel<SinkItem>(ahead);
  rows_.emplace(std::move(tx));
  auto options = TarnelWriteOptions(session_).with_strategy(strategy_);
  writer_.emplace(runtime_.spawn_cpu(write_and_commit(
      db_, std::move(options), std::make_unique<ChannelArrayStream>(format_, std::move(rx), runtime_, ahead), target_, runtime_, place_, paths_)));
}

std::optional<std::string> FileWrite::append(const std::shared_ptr<duckdb::DataChunk>& copy) {
  cells_ += copy->size() * format_->types().size();
  duckdb::idx_t at = 0;
  while (at < copy->size()) {
    const duckdb::idx_t take = std::min(copy->size() - at, kBatchRows - pending_rows_);
    pending_.push_back(RowPiece{copy, at, at + take});
    at += take;
    pending_rows_ += take;
    if (pending_rows_ == kBatchRows) {
      if (auto failure = send_pending()) return failure;
    }
  }
  return std::nullopt;
}

// Cut as rows are, so that the file is the same whether its rows came as
// arrays or as rows: an array of a whole batch from a batch's first row
// goes on as it is, others in pieces.
std::optional<std::string> FileWrite::append(ArrayRef array) {
  cells_ += array.len() * format_->types().size();
  const uint64_t rows = array.len();
  for (uint64_t at = 0; at < rows;) {
    const uint64_t take = std::min<uint64_t>(rows - at, kBatchRows - pending_rows_);
    if (take == rows) {
      pending_arrays_.push_back(array);
    } else {
      TarnelResult<ArrayRef> piece = array.slice(at, at + take);
      if (!piece.ok()) return "Failed to write Tarnel file: " + piece.error().to_string();
      pending_arrays_.push_back(std::move(piece).value());
    }
    at += take;
    pending_rows_ += take;
    if (pending_rows_ == kBatchRows) {
      if (auto failure = send_pending()) return failure;
    }
  }
  return std::nullopt;
}

std::variant<Task<WriteOutcome>, std::string> FileWrite::finish() {
  if (pending_rows_ > 0) {
    if (auto failure = send_pending()) return *std::move(failure);
  }
  if (auto failure = send(SinkItem())) return *std::move(failure);
  rows_.reset();
  Task<WriteOutcome> writer = std::move(*writer_);
  writer_.reset();
  return writer;
}

std::optional<std::string> FileWrite::send_pending() {
  pending_rows_ = 0;
  if (!pending_arrays_.empty()) {
    std::vector<ArrayRef> pieces = std::move(pending_arrays_);
    pending_arrays_.clear();
    if (pieces.size() == 1) return send(SinkItem(SinkBatch(std::move(pieces.front()))));
    return send(SinkItem(SinkBatch(ChunkedArray::new_unchecked(std::move(pieces), format_->dtype))));
  }
  RowBatch batch = std::move(pending_);
  pending_.clear();
  return send(SinkItem(SinkBatch(std::move(batch))));
}

std::optional<std::string> FileWrite::send(SinkItem item) {
  if (!started_) start(item ? *item : SinkBatch(RowBatch{}));
  if (!rows_) return "Failed to write Tarnel file: the writer ended early";
  if (rows_->try_send(std::move(item)) == TrySend::Sent) return std::nullopt;
  if (block_on(runtime_, rows_->send(std::move(item)))) return std::nullopt;  // NOLINT(bugprone-use-after-move): moved only when sent
  rows_.reset();
  const std::optional<std::string> failure = failure_of(writer_->blocking_join());
  writer_.reset();
  return failure.value_or("Failed to write Tarnel file: the writer ended early");
}

}  // namespace tarnel::sql
