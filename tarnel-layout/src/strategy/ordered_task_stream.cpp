#include "tarnel/layout/strategy/ordered_task_stream.hpp"

#include <algorithm>
#include <deque>

#include <tarnel/array/executor/execution.hpp>
#include <tarnel/array/stats/stats_set.hpp>
#include <tarnel/io/ordered_tasks.hpp>
#include <tarnel/io/session.hpp>

#include "tarnel/layout/strategy/prefetching_stream.hpp"

namespace tarnel {
namespace {

using Item = std::optional<TarnelResult<SequencedChunk>>;

using Results = std::vector<TarnelResult<SequencedChunk>>;

class OrderedTaskStream final : public SequentialArrayStream {
 public:
  OrderedTaskStream(SequentialArrayStreamPtr input, RuntimeHandle handle, size_t limit, size_t chunks_per_task,
                    ChunkWork work)
      : input_(std::move(input)),
        handle_(handle),
        limit_(limit == 0 ? 1 : limit),
        per_task_(std::clamp<size_t>(chunks_per_task, 1, limit_)),
        tasks_(std::move(handle), limit_),
        work_(std::make_shared<ChunkWork>(std::move(work))) {}

  const DType& dtype() const override { return input_->dtype(); }

  SizeHint size_hint() const override {
    const uint64_t held = held_;
    if (input_done_) return {held, held};
    SizeHint inner = input_->size_hint();
    SizeHint out{inner.lower + held < inner.lower ? UINT64_MAX : inner.lower + held, std::nullopt};
    if (inner.upper && *inner.upper + held >= *inner.upper) out.upper = *inner.upper + held;
    return out;
  }

  asio::awaitable<Item> next() override {
    // Keep the queue full while input lasts, then hand out the oldest result.
    while (!input_done_ && held_ + per_task_ <= limit_) {
      Results batch;
      while (batch.size() < per_task_) {
        Item item = co_await input_->next();
        if (!item) {
          input_done_ = true;
          break;
        }
        batch.push_back(std::move(*item));
      }
      if (batch.empty()) break;
      held_ += batch.size();
      sizes_.push_back(batch.size());
      tasks_.push(handle_.spawn_cpu([work = work_, batch = std::move(batch)]() mutable -> TarnelResult<Results> {
        for (TarnelResult<SequencedChunk>& result : batch) {
          if (result.ok()) result = (*work)(std::move(result).value());
        }
        return std::move(batch);
      }));
    }
    if (ready_.empty()) {
      std::optional<TarnelResult<Results>> results = co_await tasks_.next();
      if (!results) co_return std::nullopt;
      const size_t size = sizes_.front();
      sizes_.pop_front();
      if (!results->ok()) {
        // Work that threw: its error stands for the task's chunks.
        held_ -= size - 1;
        ready_.emplace_back(std::move(*results).take_error());
      } else {
        for (TarnelResult<SequencedChunk>& result : **results) ready_.push_back(std::move(result));
      }
    }
    Item out(std::move(ready_.front()));
    ready_.pop_front();
    --held_;
    co_return out;
  }

 private:
  SequentialArrayStreamPtr input_;
  RuntimeHandle handle_;
  size_t limit_;
  size_t per_task_;
  OrderedTasks<TarnelResult<Results>> tasks_;
  std::deque<size_t> sizes_;  // chunks per task, in task order
  std::shared_ptr<ChunkWork> work_;
  std::deque<TarnelResult<SequencedChunk>> ready_;  // the joined task's results not yet handed out
  size_t held_ = 0;                                 // chunks taken from the input and not yet handed out
  bool input_done_ = false;
};

}  // namespace

SequentialArrayStreamPtr ordered_task_stream(SequentialArrayStreamPtr input, RuntimeHandle handle, size_t limit,
                                             ChunkWork work, size_t chunks_per_task) {
  // Input is pulled while the oldest task runs, not only between results.
  SequentialArrayStreamPtr pulled = prefetching_stream(std::move(input), handle, std::max<size_t>(limit, 1));
  return std::make_unique<OrderedTaskStream>(std::move(pulled), std::move(handle), limit, chunks_per_task,
                                             std::move(work));
}

SequentialArrayStreamPtr compressing_stream(SequentialArrayStreamPtr input, compressor::CompressorRef compressor,
                                            std::vector<Stat> stats, size_t concurrency, TarnelSession session) {
  RuntimeHandle handle = runtime_handle(session);
  ChunkWork work = [compressor = std::move(compressor), stats = std::move(stats),
                    session = std::move(session)](SequencedChunk chunk) -> TarnelResult<SequencedChunk> {
    ExecutionCtx ctx(session);
    for (Stat stat : stats) TN_TRY(chunk.chunk.statistics().compute_stat(stat, ctx));
    TN_ASSIGN_OR_RETURN(ArrayRef compressed, compressor->compress(chunk.chunk, ctx));
    return SequencedChunk{std::move(chunk.sequence_id), std::move(compressed)};
  };
  return ordered_task_stream(std::move(input), std::move(handle), concurrency, std::move(work));
}

asio::awaitable<TarnelResult<LayoutRef>> CompressingStrategy::write_stream(ArrayContext ctx, SegmentSinkRef sink,
                                                                          SequentialArrayStreamPtr stream,
                                                                          SequenceId eof, TarnelSession session) const {
  SequentialArrayStreamPtr compressed = compressing_stream(std::move(stream), compressor_, stats_, concurrency_, session);
  co_return co_await child_->write_stream(std::move(ctx), std::move(sink), std::move(compressed), std::move(eof),
                                          std::move(session));
}

}  // namespace tarnel
