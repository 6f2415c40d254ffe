#include "persistent/ordered_copy.hpp"

#include <duckdb/execution/operator/persistent/physical_copy_to_file.hpp>
#include <duckdb/execution/physical_plan_generator.hpp>
#include <duckdb/parallel/pipeline.hpp>
#include <duckdb/planner/operator/logical_copy_to_file.hpp>
#include <duckdb/planner/operator/logical_extension_operator.hpp>

#include <algorithm>
#include <atomic>
#include <optional>

#include "arrow_batches/batch_appender.hpp"

#include "persistent/copy_in_place.hpp"
#include "persistent/partitioned_copy.hpp"
#include "persistent/row_order.hpp"
#include "persistent/tarnel_sink.hpp"

namespace tarnel::sql {
namespace {

// The bytes of arrays a thread may keep ahead of the lowest part, as
// `tn convert` reads ahead: enough that the threads rarely wait for the
// slowest, few enough that the kept rows stay small beside the file's own
// buffers.
constexpr uint64_t kKeptBytesPerThread = uint64_t{16} << 20;

struct OrderedCopyState final : duckdb::GlobalSinkState {
  OrderedCopyState(duckdb::unique_ptr<duckdb::GlobalFunctionData> file_p, uint64_t kept_bytes)
      : file(std::move(file_p)), format(row_format_of(*file)),
        order(kept_bytes, [file = file.get()](ArrayRef rows) { append_rows(*file, std::move(rows)); }) {}

  duckdb::unique_ptr<duckdb::GlobalFunctionData> file;
  std::shared_ptr<const RowFormat> format;
  RowOrder<ArrayRef> order;
  std::atomic<duckdb::idx_t> rows{0};
};

// A thread's rows of the part it reads, made into arrays of up to a batch
// as they come; a part's last array goes on as the thread leaves the part.
struct OrderedCopyLocal final : duckdb::LocalSinkState {
  duckdb::idx_t part = 0;
  std::optional<BatchAppender> batch;

  void hand_on(OrderedCopyState& state) {
    TarnelResult<ArrayRef> array = finish_batch(*state.format, *batch);
    batch.reset();
    if (!array.ok()) fail(array.error());
    const uint64_t bytes = array.value().nbytes();
    state.order.take(part, std::move(array).value(), bytes);
  }

  // As the file's writer fails on rows it cannot take.
  [[noreturn]] static void fail(const TarnelError& error) {
    throw duckdb::IOException("Failed to write Tarnel file: " + error.to_string());
  }
};

struct OrderedCopySource final : duckdb::GlobalSourceState {
  bool answered = false;
};

// What a thread last learned of the lowest part read (DuckDB updates it
// after each move to another part): the parts below go on.
void learn_lowest(OrderedCopyState& state, const duckdb::LocalSinkState& local) {
  const duckdb::optional_idx lowest = local.partition_info.min_batch_index;
  if (lowest.IsValid()) state.order.lowest_read(lowest.GetIndex());
}

class PhysicalOrderedCopy final : public PhysicalCopyInPlace {
 public:
  // Takes the place of `copy`, which DuckDB planned as it plans every COPY
  // (its target, its temporary file).
  PhysicalOrderedCopy(duckdb::PhysicalPlan& plan, duckdb::PhysicalCopyToFile& copy)
      : PhysicalCopyInPlace(plan, copy) {}

  duckdb::InsertionOrderPreservingMap<std::string> ParamsToString() const override {
    duckdb::InsertionOrderPreservingMap<std::string> params;
    params["Rows"] = "in order, from every thread";
    return params;
  }

  bool IsSink() const override { return true; }
  bool ParallelSink() const override { return true; }
  bool SinkOrderDependent() const override { return true; }
  duckdb::OperatorPartitionInfo RequiredPartitionInfo() const override {
    return duckdb::OperatorPartitionInfo::BatchIndex();
  }

  duckdb::unique_ptr<duckdb::GlobalSinkState> GetGlobalSinkState(duckdb::ClientContext& context) const override {
    auto file = copy_.function.copy_to_initialize_global(context, *copy_.bind_data, copy_.file_path);
    copy_.function.initialize_operator(*file, copy_);
    const uint64_t threads = std::max<uint64_t>(1, duckdb::TaskScheduler::GetScheduler(context).NumberOfThreads());
    return duckdb::make_uniq<OrderedCopyState>(std::move(file), threads * kKeptBytesPerThread);
  }

  duckdb::unique_ptr<duckdb::LocalSinkState> GetLocalSinkState(duckdb::ExecutionContext&) const override {
    return duckdb::make_uniq<OrderedCopyLocal>();
  }

  duckdb::SinkResultType Sink(duckdb::ExecutionContext&, duckdb::DataChunk& chunk,
                              duckdb::OperatorSinkInput& input) const override {
    auto& state = input.global_state.Cast<OrderedCopyState>();
    auto& local = input.local_state.Cast<OrderedCopyLocal>();
    learn_lowest(state, local);
    const duckdb::idx_t part = local.partition_info.batch_index.GetIndex();
    if (!state.order.may_take(part, input.interrupt_state)) return duckdb::SinkResultType::BLOCKED;
    state.rows += chunk.size();
    for (duckdb::idx_t from = 0; from < chunk.size();) {
      if (!local.batch) {
        local.part = part;
        local.batch.emplace(state.format->batches, kBatchRows);
      }
      const duckdb::idx_t to = std::min<duckdb::idx_t>(chunk.size(), from + kBatchRows - local.batch->rows());
      if (TarnelResult<void> appended = local.batch->append(chunk, from, to); !appended.ok()) {
        OrderedCopyLocal::fail(appended.error());
      }
      from = to;
      if (local.batch->rows() == kBatchRows) local.hand_on(state);
    }
    return duckdb::SinkResultType::NEED_MORE_INPUT;
  }

  // Called as the thread moves to another part (or past the last), while
  // DuckDB still counts the one it leaves as read: its last rows go on now.
  duckdb::SinkNextBatchType NextBatch(duckdb::ExecutionContext&,
                                      duckdb::OperatorSinkNextBatchInput& input) const override {
    auto& state = input.global_state.Cast<OrderedCopyState>();
    auto& local = input.local_state.Cast<OrderedCopyLocal>();
    learn_lowest(state, local);
    if (local.batch) local.hand_on(state);
    return duckdb::SinkNextBatchType::READY;
  }

  duckdb::SinkCombineResultType Combine(duckdb::ExecutionContext&,
                                        duckdb::OperatorSinkCombineInput& input) const override {
    auto& state = input.global_state.Cast<OrderedCopyState>();
    auto& local = input.local_state.Cast<OrderedCopyLocal>();
    if (local.batch) local.hand_on(state);
    learn_lowest(state, local);
    state.order.thread_done_at(local.partition_info.batch_index.GetIndex());
    return duckdb::SinkCombineResultType::FINISHED;
  }

  duckdb::SinkFinalizeType Finalize(duckdb::Pipeline&, duckdb::Event&, duckdb::ClientContext& context,
                                    duckdb::OperatorSinkFinalizeInput& input) const override {
    auto& state = input.global_state.Cast<OrderedCopyState>();
    state.order.take_the_rest();
    copy_.function.copy_to_finalize(context, *copy_.bind_data, *state.file);
    if (copy_.use_tmp_file) duckdb::PhysicalCopyToFile::MoveTmpFile(context, copy_.file_path);
    return duckdb::SinkFinalizeType::READY;
  }

  bool IsSource() const override { return true; }

  duckdb::unique_ptr<duckdb::GlobalSourceState> GetGlobalSourceState(duckdb::ClientContext&) const override {
    return duckdb::make_uniq<OrderedCopySource>();
  }

  // The count of rows copied, as DuckDB's COPY answers.
  duckdb::SourceResultType GetData(duckdb::ExecutionContext&, duckdb::DataChunk& chunk,
                                   duckdb::OperatorSourceInput& input) const override {
    auto& source = input.global_state.Cast<OrderedCopySource>();
    if (source.answered) return duckdb::SourceResultType::FINISHED;
    source.answered = true;
    chunk.SetCardinality(1);
    chunk.SetValue(0, 0, duckdb::Value::BIGINT(static_cast<int64_t>(sink_state->Cast<OrderedCopyState>().rows.load())));
    return duckdb::SourceResultType::FINISHED;
  }
};

// Whether a COPY as DuckDB planned it writes one file of every row and
// answers with their count, which is all the operator above does.
bool writes_one_file(const duckdb::PhysicalCopyToFile& copy) {
  return !copy.per_thread_output && !copy.partition_output && !copy.rotate &&
         !copy.file_size_bytes.IsValid() && copy.write_empty_file && !copy.parallel &&
         copy.return_type == duckdb::CopyFunctionReturnType::CHANGED_ROWS && copy.children.size() == 1;
}

// The parts cut the arrays the file is made of: taken from one thread too,
// unlike DuckDB's batched COPY, and only where the parts are those of the
// scanned tables and files (row groups, splits), never of a step whose parts
// follow the threads (a sort's), so that the file is the same bytes whatever
// the number of threads.
bool parts_are_the_sources(duckdb::PhysicalOperator& query) {
  if (!query.AllSourcesSupportBatchIndex()) return false;
  for (const duckdb::PhysicalOperator& source : query.GetSources()) {
    if (source.type != duckdb::PhysicalOperatorType::TABLE_SCAN) return false;
  }
  return true;
}

// The COPY as its only child; planned, it becomes the operator above where
// DuckDB can number the parts of the COPY's query.
class LogicalOrderedCopy final : public duckdb::LogicalExtensionOperator {
 public:
  explicit LogicalOrderedCopy(duckdb::unique_ptr<duckdb::LogicalOperator> copy) {
    children.push_back(std::move(copy));
  }

  duckdb::PhysicalOperator& CreatePlan(duckdb::ClientContext& context, duckdb::PhysicalPlanGenerator& planner) override {
    duckdb::PhysicalOperator& planned = planner.CreatePlan(*children[0]);
    if (planned.type != duckdb::PhysicalOperatorType::COPY_TO_FILE) return planned;
    auto& copy = planned.Cast<duckdb::PhysicalCopyToFile>();
    if (copy.partition_output) return partitioned_copy(context, planner, copy);
    if (!writes_one_file(copy) || !parts_are_the_sources(copy.children[0].get())) return copy;
    return planner.Make<PhysicalOrderedCopy>(copy);
  }

  duckdb::vector<duckdb::ColumnBinding> GetColumnBindings() override { return children[0]->GetColumnBindings(); }
  std::string GetName() const override { return children[0]->GetName(); }
  std::string GetExtensionName() const override { return "tarnel"; }

 protected:
  void ResolveTypes() override { types = children[0]->types; }
};

}  // namespace

void take_ordered_copies(duckdb::OptimizerExtensionInput& input, duckdb::unique_ptr<duckdb::LogicalOperator>& plan) {
  for (auto& child : plan->children) take_ordered_copies(input, child);
  if (plan->type != duckdb::LogicalOperatorType::LOGICAL_COPY_TO_FILE) return;
  if (!is_tarnel_copy(plan->Cast<duckdb::LogicalCopyToFile>().function)) return;
  plan = duckdb::make_uniq<LogicalOrderedCopy>(std::move(plan));
}

}  // namespace tarnel::sql
