// `ParquetBatchReader::read_in_order`: one query over the whole file whose
// scan DuckDB runs on several threads, each reading a row group of its own,
// and whose result collector cuts each row group into batches and hands them
// on in file order. A thread learns where its rows belong from their row
// numbers; the file read by one thread (no row numbers can be asked for)
// counts its rows instead.
#include "tarnel/sql/parquet_batch_reader.hpp"

// DuckDB's header defines the Arrow C structs under its own guard: first.
#include <duckdb.hpp>
#include <duckdb/common/types/vector.hpp>
#include <duckdb/main/client_config.hpp>

#include <algorithm>
#include <deque>
#include <mutex>

#include "tarnel/array/arrow/from_arrow.hpp"
#include "tarnel/io/channel.hpp"
#include "arrow_batches/batch_appender.hpp"
#include "parquet/empty_result_collector.hpp"
#include "parquet/parquet_file.hpp"

namespace tarnel::sql {
namespace {

using Item = TarnelResult<ArrayRef>;
using FileRef = std::shared_ptr<const ParquetBatchReader::File>;

// A batch on its way to the consumer, with the bytes it counts for there.
struct Delivered {
  Item item;
  uint64_t bytes = 0;
};

// Where the query's threads leave their batches: those of the row group
// being handed on (the front) go to the consumer at once, those of later
// row groups wait until it is their group's turn. A thread past the front
// pauses while `read_ahead_bytes` wait, the one at the front only while
// `front_bytes` wait in the consumer's channel, which the consumer empties.
// DuckDB hands the row groups out in file order, so the front's is always
// being read by a thread (or read): the others never wait for good. Paused
// threads go on once the bytes fall well below where they paused, not at
// every batch taken, or each batch would wake them all.
class BatchOrder {
 public:
  BatchOrder(const std::vector<uint64_t>& group_rows, Sender<Delivered> tx, uint64_t read_ahead_bytes,
             uint64_t front_bytes)
      : tx_(std::move(tx)), read_ahead_bytes_(read_ahead_bytes), front_bytes_(front_bytes), groups_(group_rows.size()) {
    starts_.reserve(group_rows.size() + 1);
    uint64_t row = 0;
    for (const uint64_t rows : group_rows) {
      starts_.push_back(row);
      row += rows;
    }
    starts_.push_back(row);
    std::lock_guard lock(mutex_);
    advance();  // past leading empty row groups
  }

  size_t group_count() const { return groups_.size(); }
  uint64_t group_start(size_t group) const { return starts_[group]; }
  uint64_t group_end(size_t group) const { return starts_[group + 1]; }
  // The row group holding file row `row`; `group_count()` past the last.
  size_t group_of(uint64_t row) const {
    return static_cast<size_t>(std::upper_bound(starts_.begin(), starts_.end() - 1, row) - starts_.begin()) - 1;
  }

  // Whether a thread may go on with rows of `group`; if not, it is paused
  // and `interrupt` resumes it once there is room.
  bool may_take(size_t group, const duckdb::InterruptState& interrupt) {
    std::lock_guard lock(mutex_);
    if (stopped_) return true;  // to meet the stop at once
    const bool full = group <= front_ ? sent_bytes_ >= front_bytes_ : sent_bytes_ + waiting_bytes_ >= read_ahead_bytes_;
    if (!full) return true;
    paused_.push_back(interrupt);
    return false;
  }

  // Finished batches of `rows` rows in all of `group`, in the group's
  // order: the consumer gets them together, woken once.
  void deliver(size_t group, std::vector<Item> items, uint64_t rows) {
    std::vector<duckdb::InterruptState> resumed;
    {
      std::lock_guard lock(mutex_);
      groups_[group].rows += rows;
      for (Item& item : items) {
        const uint64_t bytes = item.ok() ? item->nbytes() : 0;
        if (group == front_) {
          send(Delivered{std::move(item), bytes});
        } else {
          waiting_bytes_ += bytes;
          groups_[group].waiting.push_back(Delivered{std::move(item), bytes});
        }
      }
      if (group == front_ && advance()) resumed.swap(paused_);
    }
    resume(resumed);
  }

  // The consumer took a batch of `bytes`: the paused threads go on once the
  // waiting bytes fall well below where they paused.
  void taken(uint64_t bytes) {
    std::vector<duckdb::InterruptState> resumed;
    {
      std::lock_guard lock(mutex_);
      const uint64_t front_low = front_bytes_ / 2;
      const uint64_t rest_low = read_ahead_bytes_ / 4 * 3;
      const bool front_was_high = sent_bytes_ > front_low;
      const bool rest_was_high = sent_bytes_ + waiting_bytes_ > rest_low;
      sent_bytes_ -= bytes;
      const bool front_room = front_was_high && sent_bytes_ <= front_low;
      const bool rest_room = rest_was_high && sent_bytes_ + waiting_bytes_ <= rest_low;
      if (front_room || rest_room) resumed.swap(paused_);
    }
    resume(resumed);
  }

  // The consumer has gone: every thread goes on, to meet the stop.
  void stop() {
    std::vector<duckdb::InterruptState> resumed;
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
      resumed.swap(paused_);
    }
    resume(resumed);
  }
  bool stopped() const {
    std::lock_guard lock(mutex_);
    return stopped_;
  }

  // The first failure of a thread, which then ends the query.
  void fail(TarnelError error) {
    std::lock_guard lock(mutex_);
    if (!failure_) failure_.emplace(std::move(error));
  }

  // The query is over: its failure (a thread's first, else `failure`), or,
  // when it gave fewer rows than the row groups hold, that, ends the
  // batches; the channel ends.
  void end(std::optional<TarnelError> failure) {
    std::lock_guard lock(mutex_);
    if (failure_) failure = std::move(failure_);
    if (!failure && front_ < groups_.size()) {
      failure.emplace(TarnelError::external("Parquet row group " + std::to_string(front_) +
                                            " gave fewer rows than its metadata holds"));
    }
    if (failure && !stopped_) send(Delivered{Item(std::move(*failure)), 0});
    tx_.close_channel();
  }

  // Ends the channel without a word, for a query that never got to `end`.
  void close() {
    std::lock_guard lock(mutex_);
    tx_.close_channel();
  }

 private:
  struct Group {
    uint64_t rows = 0;                // made into batches
    std::deque<Delivered> waiting;    // until the group is the front
  };

  void send(Delivered delivered) {
    sent_bytes_ += delivered.bytes;
    (void)tx_.try_send(std::move(delivered));  // unbounded: refused only when the consumer has gone
  }

  // Moves the front past every whole row group, handing on the waiting
  // batches of each group it reaches. Whether it moved.
  bool advance() {
    bool moved = false;
    while (front_ < groups_.size() && groups_[front_].rows >= group_end(front_) - group_start(front_)) {
      ++front_;
      moved = true;
      if (front_ == groups_.size()) break;
      for (Delivered& delivered : groups_[front_].waiting) {
        waiting_bytes_ -= delivered.bytes;
        send(std::move(delivered));
      }
      groups_[front_].waiting.clear();
    }
    return moved;
  }

  static void resume(const std::vector<duckdb::InterruptState>& resumed) {
    for (const duckdb::InterruptState& interrupt : resumed) interrupt.Callback();
  }

  std::vector<uint64_t> starts_;  // each row group's first row, then the file's row count
  Sender<Delivered> tx_;
  const uint64_t read_ahead_bytes_;
  const uint64_t front_bytes_;
  mutable std::mutex mutex_;
  std::vector<Group> groups_;
  size_t front_ = 0;
  uint64_t sent_bytes_ = 0;     // in the channel, not yet taken
  uint64_t waiting_bytes_ = 0;  // of groups past the front
  std::vector<duckdb::InterruptState> paused_;
  std::optional<TarnelError> failure_;
  bool stopped_ = false;
};

// One thread's batch being made: rows of one row group from `next_row` on,
// and the batches made before it that wait to be handed on with it.
struct GroupBatches final : duckdb::LocalSinkState {
  size_t group = 0;
  uint64_t next_row = 0;  // the file row the next rows must start at
  std::optional<BatchAppender> appender;
  uint64_t target = 0;  // the batch's rows when whole
  uint64_t filled = 0;
  uint64_t counted = 0;  // read by one thread: the rows taken so far
  std::vector<Item> finished;
  uint64_t finished_rows = 0;
};

// The query's result collector: every row goes into a batch of its row
// group. With `row_numbers`, the chunks' last
// column holds their file rows and the sink runs on every thread of the
// query; without, one thread sinks the rows in file order.
class OrderedCollector final : public EmptyResultCollector {
 public:
  OrderedCollector(duckdb::PhysicalPlan& plan, duckdb::PreparedStatementData& data, FileRef file,
                   std::shared_ptr<BatchOrder> order, bool row_numbers, size_t unit)
      : EmptyResultCollector(plan, data), file_(std::move(file)), order_(std::move(order)),
        row_numbers_(row_numbers), unit_(unit) {}

  duckdb::SinkResultType Sink(duckdb::ExecutionContext&, duckdb::DataChunk& chunk,
                              duckdb::OperatorSinkInput& input) const override {
    if (order_->stopped()) throw duckdb::InterruptException();
    auto& local = input.local_state.Cast<GroupBatches>();
    const uint64_t size = chunk.size();
    if (size == 0) return duckdb::SinkResultType::NEED_MORE_INPUT;
    const uint64_t first_row = row_numbers_ ? first_row_number(chunk) : local.counted;
    const size_t first_group = order_->group_of(first_row);
    if (first_group >= order_->group_count()) fail(rows_past_the_end());
    if (!order_->may_take(first_group, input.interrupt_state)) return duckdb::SinkResultType::BLOCKED;
    local.counted += size;
    for (uint64_t offset = 0; offset < size;) {
      const uint64_t row = first_row + offset;
      if (!local.appender) start_batch(local, row);
      if (row != local.next_row) fail(rows_out_of_order());
      const uint64_t take = std::min(local.target - local.filled, size - offset);
      if (TarnelResult<void> appended = local.appender->append(chunk, offset, offset + take); !appended.ok()) {
        fail(std::move(appended).take_error());
      }
      offset += take;
      local.filled += take;
      local.next_row += take;
      if (local.filled == local.target) finish_batch(local);
    }
    return duckdb::SinkResultType::NEED_MORE_INPUT;
  }

  duckdb::unique_ptr<duckdb::LocalSinkState> GetLocalSinkState(duckdb::ExecutionContext&) const override {
    return duckdb::make_uniq<GroupBatches>();
  }
  bool ParallelSink() const override { return row_numbers_; }

 private:
  // The file row of the chunk's first row; its rows must follow on.
  uint64_t first_row_number(duckdb::DataChunk& chunk) const {
    duckdb::UnifiedVectorFormat numbers;
    chunk.data[chunk.ColumnCount() - 1].ToUnifiedFormat(chunk.size(), numbers);
    const auto* values = duckdb::UnifiedVectorFormat::GetData<int64_t>(numbers);
    const int64_t first = values[numbers.sel->get_index(0)];
    for (duckdb::idx_t i = 1; i < chunk.size(); ++i) {
      if (values[numbers.sel->get_index(i)] != first + static_cast<int64_t>(i)) fail(rows_out_of_order());
    }
    if (first < 0) fail(rows_past_the_end());
    return static_cast<uint64_t>(first);
  }

  // The batch that starts at file row `row`: the rows after the last batch,
  // or the first of a row group.
  void start_batch(GroupBatches& local, uint64_t row) const {
    const size_t group = order_->group_of(row);
    if (group >= order_->group_count()) fail(rows_past_the_end());
    if (row != local.next_row && row != order_->group_start(group)) fail(rows_out_of_order());
    local.group = group;
    local.next_row = row;
    local.target = std::min(file_->batch_rows, order_->group_end(group) - row);
    local.filled = 0;
    local.appender.emplace(file_->format, local.target);
  }

  // The batch is handed on with those before it once they make a unit
  // (`HandOverUnit`) or end the row group.
  void finish_batch(GroupBatches& local) const {
    ArrowArray array = local.appender->finish();
    local.appender.reset();
    TarnelResult<arrow::ImportedArray> imported = arrow::import_array(&array, file_->batch_type);
    if (!imported.ok()) fail(std::move(imported).take_error());
    file_->release_freed_memory(*imported);
    Item batch = from_arrow_record_batch(*imported, false);
    if (!batch.ok()) fail(std::move(batch).take_error());
    local.finished.push_back(std::move(batch));
    local.finished_rows += local.filled;
    if (local.finished.size() < unit_ && local.next_row < order_->group_end(local.group)) return;
    order_->deliver(local.group, std::exchange(local.finished, {}), std::exchange(local.finished_rows, 0));
  }

  static TarnelError rows_out_of_order() { return TarnelError::other("Parquet rows of a row group came out of order"); }
  TarnelError rows_past_the_end() const {
    return file_->duckdb_error("Parquet file gave more rows than its row groups hold");
  }

  // Kept for the batches' consumer; the query ends with DuckDB's error for it.
  [[noreturn]] void fail(TarnelError error) const {
    const std::string text = error.to_string();
    order_->fail(std::move(error));
    throw duckdb::InvalidInputException(text);
  }

  FileRef file_;
  std::shared_ptr<BatchOrder> order_;
  bool row_numbers_;
  size_t unit_;
};

// Closes the batches' channel when the query's task goes, however it went:
// a task that no thread could start for is dropped uncalled, and one that
// ran out of memory on its way to `end` throws past it. The consumer, which
// waits for the channel's end, then learns why from the task.
class ClosesTheBatches {
 public:
  explicit ClosesTheBatches(std::shared_ptr<BatchOrder> order) : order_(std::move(order)) {}
  ClosesTheBatches(ClosesTheBatches&&) noexcept = default;
  ClosesTheBatches& operator=(ClosesTheBatches&&) = delete;
  ~ClosesTheBatches() {
    if (order_) order_->close();
  }

 private:
  std::shared_ptr<BatchOrder> order_;
};

// The query, run to its end on the calling thread and DuckDB's.
TarnelResult<void> run_ordered_query(const FileRef& file, duckdb::Connection& con, std::shared_ptr<BatchOrder> order,
                                     bool row_numbers, size_t unit) {
  return file->catching([&]() -> TarnelResult<void> {
    // Only this query's collector: the connection's other queries keep DuckDB's own.
    auto& config = duckdb::ClientConfig::GetConfig(*con.context);
    config.get_result_collector = [&](duckdb::ClientContext&,
                                      duckdb::PreparedStatementData& data) -> duckdb::PhysicalOperator& {
      return data.physical_plan->Make<OrderedCollector>(data, file, order, row_numbers, unit);
    };
    std::unique_ptr<duckdb::PendingQueryResult> pending = con.PendingQuery(file->scan_sql(row_numbers), false);
    config.get_result_collector = nullptr;
    if (pending->HasError()) return file->duckdb_error(pending->GetErrorObject());
    duckdb::vector<duckdb::LogicalType> expected = file->format->types;
    if (row_numbers) expected.push_back(duckdb::LogicalType::BIGINT);
    if (pending->types != expected) return file->duckdb_error("Parquet columns changed while the file was read");
    std::unique_ptr<duckdb::QueryResult> result = pending->Execute();
    if (result->HasError()) return file->duckdb_error(result->GetErrorObject());
    return {};
  });
}

class OrderedBatchesOfFile final : public OrderedParquetBatches {
 public:
  OrderedBatchesOfFile(std::shared_ptr<BatchOrder> order, Receiver<Delivered> rx, Task<TarnelResult<void>> running)
      : order_(std::move(order)), rx_(std::move(rx)), running_(std::move(running)) {}

  // The query's threads meet the stop at their next rows; the query then
  // ends on its own thread, which closes it.
  ~OrderedBatchesOfFile() override {
    order_->stop();
    if (running_) std::move(*running_).detach();
  }

  asio::awaitable<std::optional<Item>> next() override {
    std::optional<Delivered> delivered = co_await rx_.recv();
    if (!delivered) {
      if (running_) {
        Task<TarnelResult<void>> ended = std::move(*running_);
        running_.reset();
        // The query's own failures came as items; this is the task's.
        TarnelResult<void> ran = co_await ended.join();
        if (!ran.ok()) co_return Item(std::move(ran).take_error());
      }
      co_return std::nullopt;
    }
    order_->taken(delivered->bytes);
    co_return std::move(delivered->item);
  }

  bool item_ready() override { return rx_.ready(); }

 private:
  std::shared_ptr<BatchOrder> order_;
  Receiver<Delivered> rx_;
  std::optional<Task<TarnelResult<void>>> running_;
};

}  // namespace

TarnelResult<std::unique_ptr<OrderedParquetBatches>> ParquetBatchReader::read_in_order(RuntimeHandle runtime,
                                                                                       uint64_t read_ahead_bytes,
                                                                                       uint64_t front_bytes,
                                                                                       size_t unit) const {
  FileRef file = file_ref();
  TN_ASSIGN_OR_RETURN(std::unique_ptr<duckdb::Connection> con, file->connect());
  auto [tx, rx] = unbounded_channel<Delivered>();
  auto order = std::make_shared<BatchOrder>(file->row_group_rows, std::move(tx), read_ahead_bytes, front_bytes);
  // The query's task alone holds the file and the connection: the database
  // closes on its thread once the query is over.
  Task<TarnelResult<void>> running = runtime.spawn_blocking(
      [file = std::move(file), con = std::move(con), order, row_numbers = reads_in_parallel(),
       unit = std::max<size_t>(unit, 1), closes = ClosesTheBatches(order)]() mutable -> TarnelResult<void> {
        TarnelResult<void> ran = run_ordered_query(file, *con, order, row_numbers, unit);
        con.reset();
        file.reset();
        order->end(ran.ok() ? std::nullopt : std::optional<TarnelError>(std::move(ran).take_error()));
        return {};
      });
  return std::unique_ptr<OrderedParquetBatches>(
      std::make_unique<OrderedBatchesOfFile>(std::move(order), std::move(rx), std::move(running)));
}

}  // namespace tarnel::sql
