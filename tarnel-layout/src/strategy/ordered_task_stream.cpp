#include "tarnel/layout/strategy/ordered_task_stream.hpp"

#include <tarnel/array/executor/execution.hpp>
#include <tarnel/io/ordered_tasks.hpp>
#include <tarnel/io/session.hpp>

namespace tarnel {
namespace {

using Item = std::optional<TarnelResult<SequencedChunk>>;

class OrderedTaskStream final : public SequentialArrayStream {
 public:
  OrderedTaskStream(SequentialArrayStreamPtr input, RuntimeHandle handle, size_t limit, ChunkWork work)
      : input_(std::move(input)),
        handle_(handle),
        tasks_(std::move(handle), limit == 0 ? 1 : limit),
        work_(std::make_shared<ChunkWork>(std::move(work))) {}

  const DType& dtype() const override { return input_->dtype(); }

  SizeHint size_hint() const override {
    const uint64_t held = tasks_.size();
    if (input_done_) return {held, held};
    SizeHint inner = input_->size_hint();
    SizeHint out{inner.lower + held < inner.lower ? UINT64_MAX : inner.lower + held, std::nullopt};
    if (inner.upper && *inner.upper + held >= *inner.upper) out.upper = *inner.upper + held;
    return out;
  }

  asio::awaitable<Item> next() override {
    // Keep the queue full while input lasts, then hand out the oldest result.
    while (!input_done_ && !tasks_.is_full()) {
      Item item = co_await input_->next();
      if (!item) {
        input_done_ = true;
        break;
      }
      tasks_.push(handle_.spawn_cpu([work = work_, item = std::move(*item)]() mutable -> TarnelResult<SequencedChunk> {
        if (!item.ok()) return std::move(item).take_error();
        return (*work)(std::move(item).value());
      }));
    }
    co_return co_await tasks_.next();
  }

 private:
  SequentialArrayStreamPtr input_;
  RuntimeHandle handle_;
  OrderedTasks<TarnelResult<SequencedChunk>> tasks_;
  std::shared_ptr<ChunkWork> work_;
  bool input_done_ = false;
};

}  // namespace

SequentialArrayStreamPtr ordered_task_stream(SequentialArrayStreamPtr input, RuntimeHandle handle, size_t limit,
                                             ChunkWork work) {
  return std::make_unique<OrderedTaskStream>(std::move(input), std::move(handle), limit, std::move(work));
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
