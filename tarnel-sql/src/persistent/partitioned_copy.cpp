#include "persistent/partitioned_copy.hpp"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <duckdb/execution/operator/scan/physical_table_scan.hpp>
#include <duckdb/parallel/thread_context.hpp>

#include "persistent/copy_in_place.hpp"
#include "persistent/group_rows.hpp"
#include "persistent/key_hashes.hpp"
#include "persistent/partition_buffers.hpp"
#include "persistent/row_bytes.hpp"
#include "persistent/row_order.hpp"
#include "persistent/tarnel_sink.hpp"
#include "tarnel_function_info.hpp"

namespace tarnel::sql {
namespace {

// Threads that read and partition the rows of a COPY … PARTITION_BY of few
// rows, and groups of partitions that take them side by side in the query's
// order (InOrderSink). The partitions' buffers are the groups', whatever the
// threads: 3M flights by 100 keys took 0.47 s on two threads against 0.38 s
// on four, at 390 MB against 425-445 (3,600 partitions: 1.45 s against 1.24
// s, 374 MB against 389); eight groups took no less time than four.
constexpr duckdb::idx_t kPartitioningThreads = 4;
constexpr size_t kPartitionGroups = 4;

// Each group's states flush at this share of DuckDB's flush threshold: the
// four hold at most two states' worth of rows between them, where DuckDB's
// four threads held four. Every flush costs each of its partitions a file
// write and fresh buffers: at a quarter, 3M flights into 100 partitions took
// 1.16 times the processor time of DuckDB's own threads; at half, 1.09.
constexpr size_t kStatesPerFlushThreshold = 2;

// The bytes of copied chunks a thread may keep ahead of the lowest part
// read, as a COPY to one file keeps its arrays (ordered_copy.cpp).
constexpr uint64_t kKeptBytesPerThread = uint64_t{16} << 20;

// Rows of one group of partitions, sunk in the query's order into states of
// DuckDB's COPY of the group's own: each takes a share of DuckDB's flush
// threshold, below it, so that it never flushes as it takes them, and
// flushes once full, before the next takes rows. The rows wait in a queue,
// in order, for whichever thread finds the group free. What DuckDB holds
// back of them in its partitions' buffers is counted (PartitionBuffers), so
// that no partition's rows pass the ones it holds.
class PartitionGroup {
 public:
  PartitionGroup(duckdb::ClientContext& context, const duckdb::PhysicalCopyToFile& copy,
                 duckdb::GlobalSinkState& copy_state, duckdb::idx_t state_rows, GroupRowsPool& pool)
      : thread_(context),
        context_(context, thread_, nullptr),
        copy_(copy),
        copy_state_(copy_state),
        key_columns_(copy.partition_columns.begin(), copy.partition_columns.end()),
        state_rows_(state_rows),
        pool_(pool),
        filling_(copy.GetLocalSinkState(context_)) {}

  // Called in the query's order.
  void enqueue(GroupRowsRef rows) {
    std::lock_guard lock(queue_mutex_);
    queued_bytes_ += rows->bytes;
    queue_.push_back(std::move(rows));
  }

  uint64_t queued_bytes() {
    std::lock_guard lock(queue_mutex_);
    return queued_bytes_;
  }

  // Sinks the queued rows unless another thread does; with `wait`, after
  // it, so that every row queued before the call is sunk when it returns.
  void sink_queued(bool wait) {
    while (true) {
      std::unique_lock sinking(sinking_, std::defer_lock);
      if (wait) {
        sinking.lock();
      } else if (!sinking.try_lock()) {
        return;
      }
      while (GroupRowsRef next = pop()) {
        sink(*next);
        {
          std::lock_guard lock(queue_mutex_);
          queued_bytes_ -= next->bytes;
        }
        pool_.give_back(std::move(next));
      }
      sinking.unlock();
      // Rows queued after the last look, while this thread sank: another
      // thread found the group taken and left them.
      std::lock_guard lock(queue_mutex_);
      if (queue_.empty()) return;
    }
  }

  // Every row queued: the last state's flush.
  void finish() {
    sink_queued(true);
    std::lock_guard sinking(sinking_);
    combine(*filling_);
  }

 private:
  GroupRowsRef pop() {
    std::lock_guard lock(queue_mutex_);
    if (queue_.empty()) return nullptr;
    GroupRowsRef next = std::move(queue_.front());
    queue_.pop_front();
    return next;
  }

  // The rows in at most two calls each (PartitionBuffers), a state's share
  // at a time.
  void sink(GroupRows& group_rows) {
    duckdb::DataChunk& rows = group_rows.rows;
    const duckdb::idx_t count = rows.size();
    for (duckdb::idx_t from = 0; from < count;) {
      const duckdb::idx_t end = state_rows_ ? std::min<duckdb::idx_t>(count, from + (state_rows_ - filled_)) : count;
      const PartitionBuffers::Calls calls = buffers_.plan(group_rows.hashes.data(), from, end, first_, second_);
      if (calls.flush_first) flush();
      if (calls.second_count == 0) {
        sink_range(rows, from, end);
      } else {
        sink_selected(rows, first_, calls.first_count);
        sink_selected(rows, second_, calls.second_count);
      }
      filled_ += end - from;
      if (!state_rows_) {
        buffers_.flushed();  // DuckDB's state flushed as it took them
      } else if (filled_ == state_rows_) {
        flush();
      }
      from = end;
    }
  }

  void sink_range(duckdb::DataChunk& rows, duckdb::idx_t from, duckdb::idx_t end) {
    if (from == 0 && end == rows.size()) return sink_chunk(rows);
    piece(rows).Reference(rows);
    piece_.Slice(from, end - from);
    sink_chunk(piece_);
  }

  void sink_selected(duckdb::DataChunk& rows, const duckdb::SelectionVector& selected, duckdb::idx_t count) {
    piece(rows).Slice(rows, selected, count);
    sink_chunk(piece_);
  }

  void sink_chunk(duckdb::DataChunk& rows) {
    duckdb::OperatorSinkInput input{copy_state_, *filling_, no_interrupt_};
    copy_.Sink(context_, rows, input);
  }

  // A chunk of the rows' columns that refers to some of them.
  duckdb::DataChunk& piece(duckdb::DataChunk& rows) {
    if (piece_.ColumnCount() == 0) piece_.InitializeEmpty(rows.GetTypes());
    return piece_;
  }

  // The filling state flushes; the next, made first, takes the rows: one that
  // cannot be made (memory ran short) leaves the full one filling, never none.
  void flush() {
    duckdb::unique_ptr<duckdb::LocalSinkState> next = copy_.GetLocalSinkState(context_);
    duckdb::unique_ptr<duckdb::LocalSinkState> full = std::exchange(filling_, std::move(next));
    filled_ = 0;
    buffers_.flushed();
    combine(*full);
  }

  void combine(duckdb::LocalSinkState& state) {
    duckdb::OperatorSinkCombineInput input{copy_state_, state, no_interrupt_};
    copy_.Combine(context_, input);
  }

  // DuckDB's COPY takes its states' context for the client's and its
  // settings alone, and never blocks.
  duckdb::ThreadContext thread_;
  duckdb::ExecutionContext context_;
  const duckdb::PhysicalCopyToFile& copy_;
  duckdb::GlobalSinkState& copy_state_;
  duckdb::InterruptState no_interrupt_;
  duckdb::vector<duckdb::idx_t> key_columns_;
  const duckdb::idx_t state_rows_;  // 0: DuckDB's state flushes as it takes rows
  GroupRowsPool& pool_;
  std::mutex sinking_;              // held by the thread sinking the group's rows
  PartitionBuffers buffers_;        // of the filling state
  // A group's rows are at most a vector's (GroupRowsPool, InOrderSink::split).
  duckdb::SelectionVector first_{STANDARD_VECTOR_SIZE}, second_{STANDARD_VECTOR_SIZE};
  duckdb::DataChunk piece_;
  duckdb::unique_ptr<duckdb::LocalSinkState> filling_;
  duckdb::idx_t filled_ = 0;
  std::mutex queue_mutex_;
  std::deque<GroupRowsRef> queue_;
  uint64_t queued_bytes_ = 0;
};

// The rows of a COPY whose query DuckDB reads in numbered parts, handed to
// DuckDB's COPY in the query's order. The threads read side by side; each
// splits its rows by a hash of their partition's values into groups of
// partitions and copies them, and keeps them until every earlier part has
// gone (RowOrder). In the query's order they go to their groups, each of
// which has states of DuckDB's COPY of its own (PartitionGroup): the groups
// partition and flush their rows side by side, each partition's rows in the
// query's order. Where DuckDB closes a partition's file to open another,
// which file it closes depends on how the groups' flushes interleave: the
// files it closes are kept whole to the end (keep_every_closed_file), and
// every partition's file is the same bytes whatever the threads.
class InOrderSink {
 public:
  InOrderSink(duckdb::ClientContext& context, const duckdb::PhysicalCopyToFile& copy,
              duckdb::GlobalSinkState& copy_state, uint64_t kept_bytes, uint64_t flush_rows)
      : key_columns_(copy.partition_columns.begin(), copy.partition_columns.end()),
        queued_bound_(kept_bytes),
        order_(kept_bytes, [this](GroupRowsRef rows) {
          const size_t group = rows->group;
          groups_[group]->enqueue(std::move(rows));
        }) {
    const duckdb::idx_t state_rows =
        flush_rows > 1 ? std::max<duckdb::idx_t>(1, (flush_rows - 1) / kStatesPerFlushThreshold) : 0;
    for (size_t group = 0; group < kPartitionGroups; ++group) {
      groups_.push_back(std::make_unique<PartitionGroup>(context, copy, copy_state, state_rows, pool_));
    }
  }

  RowOrder<GroupRowsRef>& order() { return order_; }

  // A thread's rows of the part it reads, by group, not yet handed on: a
  // group's go on a chunk's worth at a time, so that DuckDB partitions them
  // in as few calls as it would the thread's chunks.
  struct Pending {
    duckdb::idx_t part = 0;
    std::vector<GroupRowsRef> rows;
  };

  // Rows of `part` that a thread read, into its pending rows: those of a
  // group that fill a chunk go on, kept until their turn; then whatever rows
  // in turn no other thread sinks.
  void take(Pending& pending, duckdb::idx_t part, duckdb::DataChunk& chunk) {
    if (pending.part != part) hand_on(pending);
    pending.part = part;
    pending.rows.resize(groups_.size());
    split(pending, chunk);
    sink_queued();
  }

  // The thread moves to another part, or is done: its pending rows go on.
  void hand_on(Pending& pending) {
    for (size_t group = 0; group < pending.rows.size(); ++group) hand_on(pending, group);
    sink_queued();
  }

  // Rows in turn into the groups that no other thread sinks into; past the
  // bound on the rows queued, into the fullest as soon as it is free.
  void sink_queued() {
    for (auto& group : groups_) group->sink_queued(false);
    while (true) {
      uint64_t queued = 0;
      PartitionGroup* fullest = nullptr;
      uint64_t most = 0;
      for (auto& group : groups_) {
        const uint64_t bytes = group->queued_bytes();
        queued += bytes;
        if (bytes > most) most = bytes, fullest = group.get();
      }
      if (queued <= queued_bound_ || !fullest) return;
      fullest->sink_queued(true);
    }
  }

  // Once the query's threads are done: the rows kept, and every group's
  // last flush.
  void finish() {
    if (finished_) return;
    finished_ = true;
    order_.take_the_rest();
    for (auto& group : groups_) group->finish();
  }

 private:
  // A group's pending rows, kept until their turn.
  void hand_on(Pending& pending, size_t group) {
    GroupRowsRef rows = std::move(pending.rows[group]);
    if (!rows || rows->rows.size() == 0) return;
    rows->bytes = chunk_bytes(rows->rows) + rows->hashes.capacity() * sizeof(duckdb::hash_t);
    const uint64_t bytes = rows->bytes;
    order_.take(pending.part, std::move(rows), bytes);
  }

  // The rows of `chunk` copied into the pending rows of their groups.
  void split(Pending& pending, duckdb::DataChunk& chunk) {
    const duckdb::idx_t count = chunk.size();
    const KeyHashes hash(chunk, key_columns_);
    std::vector<duckdb::SelectionVector> selected(groups_.size());
    std::vector<duckdb::idx_t> counts(groups_.size(), 0);
    for (duckdb::idx_t row = 0; row < count; ++row) {
      const size_t group = hash(row) % groups_.size();
      if (counts[group] == 0) selected[group].Initialize(count);
      selected[group].set_index(counts[group]++, row);
    }
    for (size_t group = 0; group < groups_.size(); ++group) {
      if (counts[group] == 0) continue;
      GroupRowsRef& rows = pending.rows[group];
      if (rows && rows->rows.size() + counts[group] > STANDARD_VECTOR_SIZE) hand_on(pending, group);
      if (!rows) rows = pool_.take(group, chunk);
      if (counts[group] == count) {
        rows->rows.Append(chunk);
        for (duckdb::idx_t row = 0; row < count; ++row) rows->hashes.push_back(hash(row));
      } else {
        rows->rows.Append(chunk, false, &selected[group], counts[group]);
        for (duckdb::idx_t at = 0; at < counts[group]; ++at) rows->hashes.push_back(hash(selected[group].get_index(at)));
      }
    }
  }

  duckdb::vector<duckdb::idx_t> key_columns_;
  const uint64_t queued_bound_;
  GroupRowsPool pool_;  // before the groups, which give their rows back to it
  std::vector<std::unique_ptr<PartitionGroup>> groups_;
  RowOrder<GroupRowsRef> order_;
  bool finished_ = false;
};

// DuckDB's state of the COPY, which its operator keeps as its own (its
// answer reads it there), the bound on the threads that sink into it and,
// for rows in order, what hands them over.
struct FewThreadsState final : duckdb::GlobalSinkState {
  FewThreadsState(duckdb::GlobalSinkState& copy, std::optional<duckdb::idx_t> most) : copy(copy), most(most) {}
  duckdb::idx_t MaxThreads(duckdb::idx_t source_max_threads) override {
    return most ? std::min(source_max_threads, *most) : source_max_threads;
  }
  duckdb::GlobalSinkState& copy;
  std::optional<duckdb::idx_t> most;
  std::unique_ptr<InOrderSink> in_order;
};

// A thread's own state of DuckDB's COPY, or, for rows in order, none: the
// part it reads is in the base state.
struct FewThreadsLocal final : duckdb::LocalSinkState {
  explicit FewThreadsLocal(duckdb::unique_ptr<duckdb::LocalSinkState> copy) : copy(std::move(copy)) {}
  duckdb::unique_ptr<duckdb::LocalSinkState> copy;
  InOrderSink::Pending pending;
};

duckdb::GlobalSinkState& copy_state(duckdb::GlobalSinkState& state) { return state.Cast<FewThreadsState>().copy; }
duckdb::LocalSinkState& copy_local(duckdb::LocalSinkState& state) { return *state.Cast<FewThreadsLocal>().copy; }

// What a thread last learned of the lowest part read: the parts below go on.
void learn_lowest(InOrderSink& in_order, const duckdb::LocalSinkState& local) {
  const duckdb::optional_idx lowest = local.partition_info.min_batch_index;
  if (lowest.IsValid()) in_order.order().lowest_read(lowest.GetIndex());
}

// DuckDB's COPY, every call handed to it with its own states; on at most
// `most` threads when there is such a bound; with the rows in the query's
// order (InOrderSink) where DuckDB numbers the parts of the query's input.
class PhysicalPartitionedCopy final : public PhysicalCopyInPlace {
 public:
  PhysicalPartitionedCopy(duckdb::PhysicalPlan& plan, duckdb::PhysicalCopyToFile& copy,
                          std::optional<duckdb::idx_t> most, bool in_order)
      : PhysicalCopyInPlace(plan, copy), most_(most), in_order_(in_order) {}

  duckdb::InsertionOrderPreservingMap<std::string> ParamsToString() const override {
    duckdb::InsertionOrderPreservingMap<std::string> params = copy_.ParamsToString();
    if (in_order_) params["Rows"] = "in the query's order";
    return params;
  }

  bool IsSink() const override { return true; }
  bool ParallelSink() const override { return copy_.ParallelSink(); }
  bool SinkOrderDependent() const override { return in_order_ || copy_.SinkOrderDependent(); }
  duckdb::OperatorPartitionInfo RequiredPartitionInfo() const override {
    return in_order_ ? duckdb::OperatorPartitionInfo::BatchIndex() : duckdb::OperatorPartitionInfo::NoPartitionInfo();
  }

  duckdb::unique_ptr<duckdb::GlobalSinkState> GetGlobalSinkState(duckdb::ClientContext& context) const override {
    // As DuckDB drops its operators' states of an earlier execution (of a
    // prepared statement) before it makes the next: the files a failed one
    // left go before the COPY looks into its folder.
    copy_.sink_state.reset();
    copy_.sink_state = copy_.GetGlobalSinkState(context);
    auto state = duckdb::make_uniq<FewThreadsState>(*copy_.sink_state, most_);
    if (in_order_) {
      const uint64_t threads = std::max<uint64_t>(
          1, most_.value_or(duckdb::TaskScheduler::GetScheduler(context).NumberOfThreads()));
      duckdb::Value flush_rows;
      if (!context.TryGetCurrentSetting("partitioned_write_flush_threshold", flush_rows)) flush_rows = duckdb::Value::UBIGINT(0);
      state->in_order = std::make_unique<InOrderSink>(context, copy_, *copy_.sink_state, threads * kKeptBytesPerThread,
                                                      flush_rows.GetValue<uint64_t>());
    }
    return state;
  }
  duckdb::unique_ptr<duckdb::LocalSinkState> GetLocalSinkState(duckdb::ExecutionContext& context) const override {
    return duckdb::make_uniq<FewThreadsLocal>(in_order_ ? nullptr : copy_.GetLocalSinkState(context));
  }
  duckdb::SinkResultType Sink(duckdb::ExecutionContext& context, duckdb::DataChunk& chunk,
                              duckdb::OperatorSinkInput& input) const override {
    if (InOrderSink* in_order = input.global_state.Cast<FewThreadsState>().in_order.get()) {
      learn_lowest(*in_order, input.local_state);
      const duckdb::idx_t part = input.local_state.partition_info.batch_index.GetIndex();
      if (!in_order->order().may_take(part, input.interrupt_state)) return duckdb::SinkResultType::BLOCKED;
      in_order->take(input.local_state.Cast<FewThreadsLocal>().pending, part, chunk);
      return duckdb::SinkResultType::NEED_MORE_INPUT;
    }
    duckdb::OperatorSinkInput copy{copy_state(input.global_state), copy_local(input.local_state),
                                   input.interrupt_state};
    return copy_.Sink(context, chunk, copy);
  }
  // Called as a thread moves to another part (or past the last), its rows
  // of the part it leaves all handed on.
  duckdb::SinkNextBatchType NextBatch(duckdb::ExecutionContext&,
                                      duckdb::OperatorSinkNextBatchInput& input) const override {
    if (InOrderSink* in_order = input.global_state.Cast<FewThreadsState>().in_order.get()) {
      in_order->hand_on(input.local_state.Cast<FewThreadsLocal>().pending);
      learn_lowest(*in_order, input.local_state);
      in_order->sink_queued();
    }
    return duckdb::SinkNextBatchType::READY;
  }
  duckdb::SinkCombineResultType Combine(duckdb::ExecutionContext& context,
                                        duckdb::OperatorSinkCombineInput& input) const override {
    if (InOrderSink* in_order = input.global_state.Cast<FewThreadsState>().in_order.get()) {
      in_order->hand_on(input.local_state.Cast<FewThreadsLocal>().pending);
      learn_lowest(*in_order, input.local_state);
      in_order->order().thread_done_at(input.local_state.partition_info.batch_index.GetIndex());
      return duckdb::SinkCombineResultType::FINISHED;
    }
    duckdb::OperatorSinkCombineInput copy{copy_state(input.global_state), copy_local(input.local_state),
                                          input.interrupt_state};
    return copy_.Combine(context, copy);
  }
  void PrepareFinalize(duckdb::ClientContext& context, duckdb::GlobalSinkState& state) const override {
    if (InOrderSink* in_order = state.Cast<FewThreadsState>().in_order.get()) in_order->finish();
    copy_.PrepareFinalize(context, copy_state(state));
  }
  duckdb::SinkFinalizeType Finalize(duckdb::Pipeline& pipeline, duckdb::Event& event, duckdb::ClientContext& context,
                                    duckdb::OperatorSinkFinalizeInput& input) const override {
    if (InOrderSink* in_order = input.global_state.Cast<FewThreadsState>().in_order.get()) in_order->finish();
    duckdb::OperatorSinkFinalizeInput copy{copy_state(input.global_state), input.interrupt_state};
    return copy_.Finalize(pipeline, event, context, copy);
  }

  bool IsSource() const override { return true; }
  duckdb::unique_ptr<duckdb::GlobalSourceState> GetGlobalSourceState(duckdb::ClientContext& context) const override {
    return copy_.GetGlobalSourceState(context);
  }
  duckdb::unique_ptr<duckdb::LocalSourceState> GetLocalSourceState(duckdb::ExecutionContext& context,
                                                                   duckdb::GlobalSourceState& state) const override {
    return copy_.GetLocalSourceState(context, state);
  }
  // The answer, which DuckDB's COPY makes of its own state: with
  // RETURN_FILES, of the files it names those written.
  duckdb::SourceResultType GetData(duckdb::ExecutionContext& context, duckdb::DataChunk& chunk,
                                   duckdb::OperatorSourceInput& input) const override {
    const duckdb::SourceResultType result = copy_.GetData(context, chunk, input);
    if (copy_.return_type == duckdb::CopyFunctionReturnType::CHANGED_ROWS_AND_FILE_LIST) keep_written(context, chunk);
    return result;
  }

 private:
  // DuckDB names every file it opened, and a partition's file that it opened
  // again after closing one continues the file kept for the partition
  // (closing_files.hpp): no file is made at its path.
  void keep_written(duckdb::ExecutionContext& context, duckdb::DataChunk& chunk) const {
    for (duckdb::idx_t row = 0; row < chunk.size(); ++row) {
      const duckdb::Value listed = chunk.GetValue(1, row);
      duckdb::vector<duckdb::Value> written;
      for (const duckdb::Value& file : duckdb::ListValue::GetChildren(listed)) {
        if (copy_wrote(context.client, *copy_.bind_data, duckdb::StringValue::Get(file))) written.push_back(file);
      }
      chunk.SetValue(1, row, duckdb::Value::LIST(duckdb::LogicalType::VARCHAR, std::move(written)));
    }
  }

  std::optional<duckdb::idx_t> most_;
  bool in_order_;
};

// The table scan the rows come from through projections and filters alone,
// if they do: the COPY's threads then do nothing but read and partition them.
const duckdb::PhysicalTableScan* scan_read(const duckdb::PhysicalOperator& query) {
  const duckdb::PhysicalOperator* op = &query;
  while (op->type == duckdb::PhysicalOperatorType::PROJECTION || op->type == duckdb::PhysicalOperatorType::FILTER) {
    if (op->children.size() != 1) return nullptr;
    op = &op->children[0].get();
  }
  if (op->type != duckdb::PhysicalOperatorType::TABLE_SCAN) return nullptr;
  return &op->Cast<duckdb::PhysicalTableScan>();
}

// The rows the scan is expected to read: its table's, before any filter.
// DuckDB expects a filter, pushed into the scan or not, to keep a fifth of
// the rows whatever it is, and reading all of them is the COPY's work.
uint64_t rows_read(duckdb::ClientContext& context, const duckdb::PhysicalTableScan& scan) {
  uint64_t rows = scan.estimated_cardinality;
  if (scan.function.cardinality) {
    const auto table = scan.function.cardinality(context, scan.bind_data.get());
    if (table && table->has_estimated_cardinality) rows = std::max<uint64_t>(rows, table->estimated_cardinality);
  }
  return rows;
}

// DuckDB's threads counted as at least this many for the bound below, so
// that a COPY of as many rows goes in the query's order on any number.
constexpr uint64_t kFewestThreadsHandingOver = 16;

// The rows the scan is expected to read where they are fewer than DuckDB's
// threads hand over at once (each at its flush threshold; sixteen of them
// where it has fewer): reading them is short, and every thread keeps its
// buffers to its end. None otherwise.
std::optional<uint64_t> few_rows_read(duckdb::ClientContext& context, const duckdb::PhysicalTableScan& scan) {
  duckdb::Value threshold;
  if (!context.TryGetCurrentSetting("partitioned_write_flush_threshold", threshold)) return std::nullopt;
  const auto threads = std::max<uint64_t>(
      kFewestThreadsHandingOver, duckdb::TaskScheduler::GetScheduler(context).NumberOfThreads());
  const uint64_t read = rows_read(context, scan);
  uint64_t handed_over = 0;
  if (!__builtin_mul_overflow(threads, threshold.GetValue<uint64_t>(), &handed_over) && read > handed_over) {
    return std::nullopt;
  }
  return read;
}

// The scans whose estimate is the rows they read: the rows of a Tarnel or
// Parquet file's footer, or of a table; other readers guess (JSON objects
// count 42 a file whatever it holds, a function without an estimate one),
// and a guess of few rows must not put a large COPY on two threads.
bool counts_its_rows(const duckdb::PhysicalTableScan& scan) {
  const std::string& name = scan.function.name;
  return name == kReadTarnel || name == "read_parquet" || name == "parquet_scan" || name == "seq_scan";
}

// The bytes the rows read may hold copied for a COPY in the query's order:
// it keeps every partition's rows until its files compress, as DuckDB's
// does its few threads' buffers, and copies each row once more. 4M rows of
// 1 KB strings into 3,000 partitions took 20 s and 10.8 GB in order,
// against 7.4-15 s and 5.8-10.4 GB on two of DuckDB's threads (a median of
// 14.7 s and 10.3 GB, as the allocator's pages were faulted in or not);
// 400,000 of them (420 MB) 1.8 s and 1.68 GB against 1.75 s and 1.37 GB;
// 200,000 1.35 s and 0.97 GB either way. 3M flights are 170 MB.
constexpr uint64_t kMostBytesInOrder = uint64_t{256} << 20;

// Fewer rows are taken as few enough bytes unsampled: they pass 256 MiB only
// where each holds more than 4 KB (20,000 rows of 20 KB strings into 100
// partitions: 1.6 s and 1.5 GB in order against 1.2 s and 1.2 GB), and the
// sample of a table of a few thousand wide rows costs about as much as its
// COPY reads (6,000 string columns of 2,000 rows: 0.6 s of 8.8).
constexpr uint64_t kFewestRowsSampled = uint64_t{1} << 16;

// Whether `rows` of the scan, each as wide as its first rows, hold few
// enough bytes to go in the query's order. Rows whose width the scan does
// not show at once go in order (DuckDB's estimates give strings none), and
// so do those of readers that guess their rows: their first rows are not
// read twice, as CSV's bind data holds its first buffers for one scan.
bool few_bytes_read(duckdb::ClientContext& context, const duckdb::PhysicalTableScan& scan, uint64_t rows) {
  if (!counts_its_rows(scan) || rows < kFewestRowsSampled) return true;
  std::optional<double> row_bytes;
  try {
    row_bytes = first_rows_bytes(context, scan);
  } catch (const std::exception&) {
    // A file that cannot be read fails the COPY as it runs, as without the
    // sample, and is no reason to fail an EXPLAIN.
    return true;
  }
  if (!row_bytes) return true;
  return *row_bytes * static_cast<double>(rows) <= static_cast<double>(kMostBytesInOrder);
}

// DuckDB's threads that partition few rows on their own: one for every 2M
// rows read, from two to four. Each keeps a buffer of every partition it
// meets: 3M flights into 3,600 partitions peaked at 740-790 MB on four
// threads and 450-470 MB on two, in the same time, and 8M rows by 300
// airports took a quarter longer on two.
constexpr uint64_t kRowsPerPartitioningThread = uint64_t{1} << 21;
constexpr duckdb::idx_t kFewestPartitioningThreads = 2;

duckdb::idx_t threads_of_their_own(const duckdb::PhysicalTableScan& scan, uint64_t rows) {
  if (!counts_its_rows(scan)) return kPartitioningThreads;
  const uint64_t wanted = rows / kRowsPerPartitioningThread + (rows % kRowsPerPartitioningThread != 0 ? 1 : 0);
  return std::clamp<duckdb::idx_t>(wanted, kFewestPartitioningThreads, kPartitioningThreads);
}

// Whether the groups in the query's order tell the COPY's partitions apart
// by their keys' hashes (key_hashes.hpp).
bool keys_told_apart(const duckdb::PhysicalCopyToFile& copy) {
  for (const duckdb::idx_t column : copy.partition_columns) {
    if (!key_hashes_tell_apart(copy.expected_types[column])) return false;
  }
  return true;
}

}  // namespace

duckdb::PhysicalOperator& partitioned_copy(duckdb::ClientContext& context, duckdb::PhysicalPlanGenerator& planner,
                                           duckdb::PhysicalCopyToFile& copy) {
  if (!copy.partition_output || copy.children.size() != 1) return copy;
  duckdb::PhysicalOperator& query = copy.children[0].get();
  const duckdb::PhysicalTableScan* scan = scan_read(query);
  const std::optional<uint64_t> few_rows = scan ? few_rows_read(context, *scan) : std::nullopt;
  const bool names_files = copy.return_type == duckdb::CopyFunctionReturnType::CHANGED_ROWS_AND_FILE_LIST;
  // A larger COPY partitions on every thread, as DuckDB's does: in the
  // query's order, the groups of partitions would take their rows from all
  // of them, and hold every partition's rows to the end (InOrderSink).
  const bool in_order = few_rows && query.AllSourcesSupportBatchIndex() && is_tarnel_copy(copy.function) &&
                        keys_told_apart(copy) && few_bytes_read(context, *scan, *few_rows) &&
                        keep_every_closed_file(copy);
  std::optional<duckdb::idx_t> most;
  if (few_rows) most = in_order ? kPartitioningThreads : threads_of_their_own(*scan, *few_rows);
  if (!most && !names_files) return copy;
  return planner.Make<PhysicalPartitionedCopy>(copy, most, in_order);
}

}  // namespace tarnel::sql
