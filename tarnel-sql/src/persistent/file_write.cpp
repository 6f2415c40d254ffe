#include "persistent/file_write.hpp"

#include <duckdb/main/database.hpp>

#include <algorithm>
#include <deque>
#include <string>

#include <spdlog/spdlog.h>

#include <tarnel/array/arrow/c_array.hpp>
#include <tarnel/array/arrow/session.hpp>
#include <tarnel/file/writer/file_writer.hpp>

#include "arrow_batches/batch_appender.hpp"
#include "tarnel/sql/offline_database.hpp"

namespace tarnel::sql {
namespace {

// Batches converted ahead of the writer: enough to keep it busy, few enough
// that a slow disk does not pile rows up in memory.
constexpr size_t kBatchesAhead = 2;

// Rows [from, to) of `rows`, read in place chunk by chunk.
TarnelResult<void> append_collected(BatchAppender& appender, const duckdb::ColumnDataCollection& rows,
                                    duckdb::idx_t from, duckdb::idx_t to) {
  duckdb::ColumnDataScanState state;
  rows.InitializeScan(state);
  // Seek reads nothing for a row in the range it last read: there is none yet.
  state.current_row_index = 0;
  state.next_row_index = 0;
  duckdb::DataChunk chunk;
  rows.InitializeScanChunk(state, chunk);
  for (duckdb::idx_t at = from; at < to;) {
    if (!rows.Seek(at, state, chunk) || state.current_row_index > at || state.next_row_index <= at) {
      return TarnelError::other("Failed to convert from Arrow: the collected rows end before row " +
                                std::to_string(at));
    }
    const duckdb::idx_t first = state.current_row_index;
    const duckdb::idx_t end = std::min<duckdb::idx_t>(state.next_row_index, to);
    TN_TRY(appender.append(chunk, at - first, end - first));
    at = end;
  }
  return ok();
}

TarnelResult<ArrayRef> import_batch(const RowFormat& format, const RowBatch& batch) {
  duckdb::idx_t rows = 0;
  for (const RowPiece& piece : batch) rows += piece.to - piece.from;
  ArrowArray exported;
  try {
    BatchAppender appender(format.batches, rows);
    for (const RowPiece& piece : batch) {
      if (piece.chunk) {
        TN_TRY(appender.append(*piece.chunk, piece.from, piece.to));
      } else {
        TN_TRY(append_collected(appender, *piece.collection, piece.from, piece.to));
      }
    }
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

// The batches of the channel as arrays, in the order they came. With more
// than one ahead, up to that many batches turn into arrays at once on the
// workers: a batched COPY's readers run on all of DuckDB's threads, and the
// writer's own task would pace them. A COPY … PARTITION_BY, whose files one
// thread flushes in turn, turns each file's batches on its writer's task.
class ChannelArrayStream final : public ArrayStream {
 public:
  ChannelArrayStream(std::shared_ptr<const RowFormat> format, Receiver<SinkItem> rows, RuntimeHandle runtime,
                     size_t ahead, std::shared_ptr<WriterBacklog> backlog)
      : format_(std::move(format)),
        rows_(std::move(rows)),
        runtime_(std::move(runtime)),
        ahead_(std::max<size_t>(ahead, 1)),
        backlog_(std::move(backlog)) {}
  ChannelArrayStream(const ChannelArrayStream&) = delete;
  ChannelArrayStream& operator=(const ChannelArrayStream&) = delete;
  ~ChannelArrayStream() override {
    if (backlog_) backlog_->ended();
  }

  const DType& dtype() const override { return format_->dtype; }

  asio::awaitable<std::optional<TarnelResult<ArrayRef>>> next() override {
    if (converting_.empty() && !ended_) take(co_await rows_.recv());
    // The batches already sent start turning too, without waiting for more.
    while (!ended_ && converting_.size() < ahead_) {
      std::optional<SinkItem> item = rows_.try_recv();
      if (!item) break;
      take(std::move(item));
    }
    if (converting_.empty()) co_return std::nullopt;
    Converting front = std::move(converting_.front());
    converting_.pop_front();
    if (front.failure) co_return TarnelResult<ArrayRef>(std::move(*front.failure));
    std::optional<TarnelResult<ArrayRef>> array;
    if (front.task) {
      array.emplace(co_await front.task->join());
    } else {
      array.emplace(import_batch(*format_, *front.batch));
    }
    if (!array->ok()) {
      ended_ = true;  // what came after it goes unwritten
      converting_.clear();
    }
    co_return std::move(*array);
  }

 private:
  // A batch being turned on a worker, or waiting to be turned here; or,
  // instead, the failure that the rows stopped coming.
  struct Converting {
    std::optional<Task<TarnelResult<ArrayRef>>> task;
    std::optional<RowBatch> batch;
    std::optional<TarnelError> failure;
  };

  // One item of the channel (none: it closed): a batch to turn, the end
  // mark, or the query's end without it.
  void take(std::optional<SinkItem> item) {
    if (!item) {
      ended_ = true;
      converting_.push_back(
          Converting{std::nullopt, std::nullopt, TarnelError::other("the query stopped before all its rows were written")});
      return;
    }
    if (!*item) {
      ended_ = true;
      return;
    }
    if (ahead_ == 1) {
      converting_.push_back(Converting{std::nullopt, std::move(**item), std::nullopt});
      return;
    }
    converting_.push_back(Converting{
        runtime_.spawn_cpu([format = format_, batch = std::move(**item)]() { return import_batch(*format, batch); }),
        std::nullopt, std::nullopt});
  }

  std::shared_ptr<const RowFormat> format_;
  Receiver<SinkItem> rows_;
  RuntimeHandle runtime_;
  const size_t ahead_;
  std::shared_ptr<WriterBacklog> backlog_;
  std::deque<Converting> converting_;  // in the channel's order
  bool ended_ = false;                 // the end mark came, or the channel closed, or a batch failed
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
  if (target.places_later()) {
    paths->place_at_commit(path, std::move(opened.file));
  } else if (std::optional<PlacedFile> placed = target.placed()) {
    paths->committed(path, *placed);
  }
  spdlog::info("tarnel_sql::persistent::sink: Successfully written file path={}", path);
  co_return std::optional<std::string>();
}

}  // namespace

std::optional<std::string> failure_of(const WriteOutcome& outcome) {
  return outcome.ok() ? *outcome : outcome.error().to_string();
}

FileWrite::FileWrite(duckdb::DatabaseInstance& db, const TarnelSession& session, const LayoutStrategyRef& strategy,
                     std::shared_ptr<const RowFormat> format, std::shared_ptr<OutputPlace> place,
                     std::shared_ptr<CopyPaths> paths, Target target, std::shared_ptr<WriterBacklog> backlog)
    : db_(db), session_(session), strategy_(strategy), runtime_(runtime_handle(session)), format_(std::move(format)),
      place_(std::move(place)), paths_(std::move(paths)), target_(std::move(target)), backlog_(std::move(backlog)) {}

FileWrite::~FileWrite() {
  rows_.reset();
  if (writer_) (void)writer_->blocking_join();
}

void FileWrite::start() {
  started_ = true;
  auto [tx, rx] = channel<SinkItem>(kBatchesAhead);
  rows_.emplace(std::move(tx));
  auto options = TarnelWriteOptions(session_).with_strategy(strategy_);
  const size_t ahead = backlog_ ? runtime_.upgrade()->worker_threads() : 1;
  writer_.emplace(runtime_.spawn_cpu(
      write_and_commit(db_, std::move(options),
                       std::make_unique<ChannelArrayStream>(format_, std::move(rx), runtime_, ahead, backlog_), target_,
                       runtime_, place_, paths_)));
}

std::optional<std::string> FileWrite::append(const std::shared_ptr<duckdb::DataChunk>& copy) {
  return append_rows(RowPiece{copy, nullptr, 0, copy->size()});
}

std::optional<std::string> FileWrite::append(std::shared_ptr<const duckdb::ColumnDataCollection> rows) {
  const duckdb::idx_t count = rows->Count();
  return append_rows(RowPiece{nullptr, std::move(rows), 0, count});
}

std::optional<std::string> FileWrite::append_rows(RowPiece rows) {
  cells_ += (rows.to - rows.from) * format_->types().size();
  for (duckdb::idx_t at = rows.from; at < rows.to;) {
    const duckdb::idx_t take = std::min(rows.to - at, kBatchRows - pending_rows_);
    pending_.push_back(RowPiece{rows.chunk, rows.collection, at, at + take});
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
  RowBatch batch = std::move(pending_);
  pending_.clear();
  pending_rows_ = 0;
  return send(SinkItem(std::move(batch)));
}

std::optional<std::string> FileWrite::send(SinkItem item) {
  if (!started_) start();
  if (!rows_) return "Failed to write Tarnel file: the writer ended early";
  if (rows_->try_send(std::move(item)) == TrySend::Sent) return std::nullopt;
  if (block_on(runtime_, rows_->send(std::move(item)))) return std::nullopt;  // NOLINT(bugprone-use-after-move): moved only when sent
  rows_.reset();
  const std::optional<std::string> failure = failure_of(writer_->blocking_join());
  writer_.reset();
  return failure.value_or("Failed to write Tarnel file: the writer ended early");
}

}  // namespace tarnel::sql
