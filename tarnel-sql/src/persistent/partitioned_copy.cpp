#include "persistent/partitioned_copy.hpp"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <duckdb/execution/operator/scan/physical_table_scan.hpp>
#include <duckdb/parallel/thread_context.hpp>

#include "duckdb_allocator.hpp"
#include "persistent/copy_in_place.hpp"
#include "persistent/row_order.hpp"
#include "persistent/tarnel_sink.hpp"
#include "tarnel_function_info.hpp"

namespace tarnel::sql {
namespace {

// Threads that read and partition the rows of a COPY … PARTITION_BY of few
// rows: one for every 2M rows the scans are expected to read, from two to
// four. Each thread keeps a buffer of every partition it meets: 3M flights
// into 3,600 partitions peaked at 740-790 MB on four threads and 450-470 MB
// on two, in the same time (the files' compression takes most of it), and
// 8M rows by 300 airports took a quarter longer on two.
constexpr uint64_t kRowsPerPartitioningThread = uint64_t{1} << 21;
constexpr duckdb::idx_t kFewestPartitioningThreads = 2;
constexpr duckdb::idx_t kMostPartitioningThreads = 4;

duckdb::idx_t partitioning_threads(uint64_t rows) {
  const uint64_t wanted = rows / kRowsPerPartitioningThread + (rows % kRowsPerPartitioningThread != 0 ? 1 : 0);
  return std::clamp<duckdb::idx_t>(wanted, kFewestPartitioningThreads, kMostPartitioningThreads);
}

// The bytes of copied chunks a thread may keep ahead of the lowest part
// read, as a COPY to one file keeps its arrays (ordered_copy.cpp).
constexpr uint64_t kKeptBytesPerThread = uint64_t{16} << 20;

using ChunkRef = std::shared_ptr<duckdb::DataChunk>;

// The bytes of a vector's strings, at any depth: a chunk's own count of its
// bytes leaves them out, and long strings are most of a chunk.
uint64_t string_bytes(duckdb::Vector& vector) {
  uint64_t bytes = 0;
  const duckdb::buffer_ptr<duckdb::VectorBuffer> strings = vector.GetAuxiliary();
  if (strings && (strings->GetBufferType() == duckdb::VectorBufferType::STRING_BUFFER ||
                  strings->GetBufferType() == duckdb::VectorBufferType::FSST_BUFFER)) {
    bytes += strings->Cast<duckdb::VectorStringBuffer>().GetStringAllocator().AllocationSize();
  }
  switch (vector.GetType().InternalType()) {
    case duckdb::PhysicalType::LIST:
      return bytes + string_bytes(duckdb::ListVector::GetEntry(vector));
    case duckdb::PhysicalType::ARRAY:
      return bytes + string_bytes(duckdb::ArrayVector::GetEntry(vector));
    case duckdb::PhysicalType::STRUCT:
      for (auto& field : duckdb::StructVector::GetEntries(vector)) bytes += string_bytes(*field);
      return bytes;
    default:
      return bytes;
  }
}

// The bytes a copied chunk holds.
uint64_t chunk_bytes(duckdb::DataChunk& chunk) {
  uint64_t bytes = chunk.GetAllocationSize();
  for (duckdb::Vector& column : chunk.data) bytes += string_bytes(column);
  return bytes;
}

// The rows of a COPY whose query DuckDB reads in numbered parts, handed to
// DuckDB's COPY in the query's order: the COPY partitions them, opens,
// flushes and closes its files as on one thread, and every partition file
// gets its rows in the query's order. The threads read side by side; the
// thread of the lowest part sinks its rows as they come, the others copy
// theirs and keep them (RowOrder). The rows go into one state of DuckDB's
// COPY at a time, each taking one row fewer than DuckDB's flush threshold so
// that it never flushes as it takes them; a full state flushes, states in
// the order they filled, while the next one takes rows: a flush, which
// copies every partition's rows to its file, would otherwise hold up the
// partitioning of all rows.
class InOrderSink {
 public:
  InOrderSink(duckdb::ClientContext& context, const duckdb::PhysicalCopyToFile& copy,
              duckdb::GlobalSinkState& copy_state, uint64_t kept_bytes, uint64_t flush_rows)
      : filling_thread_(context),
        filling_context_(context, filling_thread_, nullptr),
        flushing_thread_(context),
        flushing_context_(context, flushing_thread_, nullptr),
        copy_(copy),
        copy_state_(copy_state),
        state_rows_(flush_rows > 1 ? flush_rows - 1 : 0),
        filling_(copy.GetLocalSinkState(filling_context_)),
        order_(kept_bytes, [this](ChunkRef rows) { sink(*rows); }) {}

  RowOrder<ChunkRef>& order() { return order_; }

  // Rows of `part` that a thread read: sunk now when they are the lowest
  // part's, else copied and kept.
  void take(duckdb::idx_t part, duckdb::DataChunk& chunk) {
    const bool in_turn = order_.in_turn(part);
    if (in_turn) {
      order_.take(part, ChunkRef(ChunkRef(), &chunk), 0);
    } else {
      auto rows = std::make_shared<duckdb::DataChunk>();
      rows->Initialize(c_heap_allocator(), chunk.GetTypes(), chunk.size());
      chunk.Copy(*rows);
      const uint64_t bytes = chunk_bytes(*rows);
      order_.take(part, std::move(rows), bytes);
    }
    flush_full(in_turn);
  }

  // The full states flush in the order they filled, on whichever thread
  // finds them first while no other flushes: one reading ahead of the
  // lowest part, whose rows wait anyway; the lowest part's thread, which
  // the query waits for, only once two are full.
  void flush_full(bool in_turn) {
    std::unique_lock lock(flush_mutex_);
    if (flushing_ || (in_turn && full_.size() < 2)) return;
    flushing_ = true;
    while (!full_.empty()) {
      duckdb::unique_ptr<duckdb::LocalSinkState> state = std::move(full_.front());
      full_.pop_front();
      lock.unlock();
      try {
        combine(flushing_context_, *state);
      } catch (...) {
        lock.lock();
        flushing_ = false;
        throw;
      }
      lock.lock();
    }
    flushing_ = false;
  }

  // Once the query's threads are done: the rows kept, and every state's
  // flush.
  void finish() {
    if (finished_) return;
    finished_ = true;
    order_.take_the_rest();
    flush_full(false);
    combine(filling_context_, *filling_);
  }

 private:
  // Called in turn (RowOrder): a state that is full is put aside to flush.
  void sink(duckdb::DataChunk& rows) {
    for (duckdb::idx_t from = 0; from < rows.size();) {
      const duckdb::idx_t count =
          state_rows_ ? std::min<duckdb::idx_t>(rows.size() - from, state_rows_ - filled_) : rows.size() - from;
      duckdb::OperatorSinkInput input{copy_state_, *filling_, no_interrupt_};
      if (from == 0 && count == rows.size()) {
        copy_.Sink(filling_context_, rows, input);
      } else {
        duckdb::DataChunk piece;
        piece.InitializeEmpty(rows.GetTypes());
        piece.Reference(rows);
        piece.Slice(from, count);
        copy_.Sink(filling_context_, piece, input);
      }
      from += count;
      filled_ += count;
      if (state_rows_ && filled_ == state_rows_) {
        // The next state is made first: one that cannot be made (memory
        // ran short) leaves the full one filling, never none.
        duckdb::unique_ptr<duckdb::LocalSinkState> next = copy_.GetLocalSinkState(filling_context_);
        duckdb::unique_ptr<duckdb::LocalSinkState> full = std::exchange(filling_, std::move(next));
        filled_ = 0;
        std::lock_guard lock(flush_mutex_);
        full_.push_back(std::move(full));
      }
    }
  }

  void combine(duckdb::ExecutionContext& context, duckdb::LocalSinkState& state) {
    duckdb::OperatorSinkCombineInput input{copy_state_, state, no_interrupt_};
    copy_.Combine(context, input);
  }

  // DuckDB's COPY takes its states' context for the client's and its
  // settings alone, and never blocks. One context sinks, one flushes.
  duckdb::ThreadContext filling_thread_;
  duckdb::ExecutionContext filling_context_;
  duckdb::ThreadContext flushing_thread_;
  duckdb::ExecutionContext flushing_context_;
  const duckdb::PhysicalCopyToFile& copy_;
  duckdb::GlobalSinkState& copy_state_;
  duckdb::InterruptState no_interrupt_;
  const duckdb::idx_t state_rows_;  // 0: DuckDB's state flushes as it takes rows
  duckdb::unique_ptr<duckdb::LocalSinkState> filling_;
  duckdb::idx_t filled_ = 0;
  std::mutex flush_mutex_;
  std::deque<duckdb::unique_ptr<duckdb::LocalSinkState>> full_;
  bool flushing_ = false;
  RowOrder<ChunkRef> order_;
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
      in_order->take(part, chunk);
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
      learn_lowest(*in_order, input.local_state);
      in_order->flush_full(in_order->order().in_turn(input.local_state.partition_info.batch_index.GetIndex()));
    }
    return duckdb::SinkNextBatchType::READY;
  }
  duckdb::SinkCombineResultType Combine(duckdb::ExecutionContext& context,
                                        duckdb::OperatorSinkCombineInput& input) const override {
    if (InOrderSink* in_order = input.global_state.Cast<FewThreadsState>().in_order.get()) {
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

// Whether the scan's expected rows are counted rather than guessed: a
// Tarnel or Parquet file's footer and DuckDB's own tables know their rows,
// where other readers guess (JSON objects count 42 a file whatever it holds,
// a function without an estimate one), and a guess of few rows must not put
// a large COPY on two threads.
bool counts_its_rows(const duckdb::PhysicalTableScan& scan) {
  const std::string& name = scan.function.name;
  return name == kReadTarnel || name == "read_parquet" || name == "parquet_scan" || name == "seq_scan";
}

// DuckDB's threads counted as at least this many for the bound below, so
// that a COPY of as many rows goes in the query's order on any number.
constexpr uint64_t kFewestThreadsHandingOver = 16;

// The threads to partition the rows on where the COPY is expected to read
// fewer rows than DuckDB's threads hand over at once (each at its flush
// threshold; sixteen of them where it has fewer): reading them is short,
// and every thread keeps its buffers to its end. None otherwise.
std::optional<duckdb::idx_t> threads_for_few_rows(duckdb::ClientContext& context,
                                                   const duckdb::PhysicalTableScan& scan) {
  duckdb::Value threshold;
  if (!context.TryGetCurrentSetting("partitioned_write_flush_threshold", threshold)) return std::nullopt;
  const auto threads = std::max<uint64_t>(
      kFewestThreadsHandingOver, duckdb::TaskScheduler::GetScheduler(context).NumberOfThreads());
  const uint64_t read = rows_read(context, scan);
  uint64_t handed_over = 0;
  if (!__builtin_mul_overflow(threads, threshold.GetValue<uint64_t>(), &handed_over) && read > handed_over) {
    return std::nullopt;
  }
  return counts_its_rows(scan) ? partitioning_threads(read) : kMostPartitioningThreads;
}

}  // namespace

duckdb::PhysicalOperator& partitioned_copy(duckdb::ClientContext& context, duckdb::PhysicalPlanGenerator& planner,
                                           duckdb::PhysicalCopyToFile& copy) {
  if (!copy.partition_output || copy.children.size() != 1) return copy;
  duckdb::PhysicalOperator& query = copy.children[0].get();
  const duckdb::PhysicalTableScan* scan = scan_read(query);
  const std::optional<duckdb::idx_t> most = scan ? threads_for_few_rows(context, *scan) : std::nullopt;
  const bool names_files = copy.return_type == duckdb::CopyFunctionReturnType::CHANGED_ROWS_AND_FILE_LIST;
  // A larger COPY partitions on every thread, as DuckDB's does: in the
  // query's order, one state of DuckDB's would take its rows one thread at
  // a time.
  const bool in_order = most && query.AllSourcesSupportBatchIndex();
  if (!most && !names_files && !in_order) return copy;
  return planner.Make<PhysicalPartitionedCopy>(copy, most, in_order);
}

}  // namespace tarnel::sql
