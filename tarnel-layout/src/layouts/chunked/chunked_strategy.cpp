#include "tarnel/layout/layouts/chunked/chunked_strategy.hpp"

#include <deque>

#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <tarnel/io/session.hpp>

#include "tarnel/layout/layouts/chunked/chunked_layout.hpp"
#include "tarnel/layout/strategy/owned_write.hpp"

namespace tarnel {
namespace {

using ChunkTask = Task<TarnelResult<LayoutRef>>;

// Moves the layouts of the leading chunks whose writes have ended into
// `chunks`, or all of them when `all`; the first failure is the result.
asio::awaitable<TarnelResult<void>> take_results(std::deque<ChunkTask>& tasks, std::vector<LayoutRef>& chunks,
                                                 bool all) {
  while (!tasks.empty() && (all || tasks.front().is_finished())) {
    TN_CO_ASSIGN_OR_RETURN(LayoutRef chunk, co_await tasks.front().join());
    tasks.pop_front();
    chunks.push_back(std::move(chunk));
  }
  co_return ok();
}

}  // namespace

asio::awaitable<TarnelResult<LayoutRef>> ChunkedLayoutStrategy::write_stream(ArrayContext ctx, SegmentSinkRef sink,
                                                                             SequentialArrayStreamPtr stream,
                                                                             SequenceId eof,
                                                                             TarnelSession session) const {
  LayoutStrategyRef chunk_strategy = chunk_strategy_;
  const DType dtype = stream->dtype();
  const RuntimeHandle handle = runtime_handle(session);
  // One task per chunk, so chunks are compressed and written side by side.
  // Results are taken in stream order while the stream is pulled, so a
  // failing chunk ends the write (dropping the stream and the later tasks)
  // without waiting for the rest of the input; the first failure in stream
  // order wins.
  std::deque<ChunkTask> tasks;
  std::vector<LayoutRef> chunks;
  while (auto item = co_await stream->next()) {
    SequenceId chunk_eof = SequenceId::descend(eof.advance());
    std::vector<TarnelResult<SequencedChunk>> one;
    one.push_back(std::move(*item));
    tasks.push_back(handle.spawn_cpu(write_stream_owned(chunk_strategy, ctx, sink,
                                                        sequential_stream_of(dtype, std::move(one)),
                                                        std::move(chunk_eof), session)));
    TN_CO_TRY(co_await take_results(tasks, chunks, false));
    // Work this coroutine spawns waits in its thread's own queue until the
    // coroutine suspends: over an input that never suspends, the chunks'
    // writes would never start and the loop would pull forever.
    if (!tasks.empty()) co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  }
  TN_CO_TRY(co_await take_results(tasks, chunks, true));
  if (chunks.size() == 1) co_return std::move(chunks.front());
  TN_CO_ASSIGN_OR_RETURN(auto layout, ChunkedLayout::from_chunks(dtype, std::move(chunks)));
  co_return LayoutRef(std::move(layout));
}

}  // namespace tarnel
