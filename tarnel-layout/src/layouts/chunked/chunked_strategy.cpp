#include "tarnel/layout/layouts/chunked/chunked_strategy.hpp"

#include <algorithm>
#include <atomic>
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

// Chunks written side by side at most: enough to keep every worker busy,
// few enough that a stream faster than its writes cannot fill memory.
constexpr uint64_t kMaxChunkTasksPerWorker = 4;
// Bytes of input chunks held by the tasks in flight, at most (one chunk
// larger than this still goes, alone).
constexpr uint64_t kMaxChunkBytesInFlight = 512ULL << 20;

struct InFlight {
  ChunkTask task;
  uint64_t bytes;
};

// Writes one chunk, raising `failed` when it fails so that the pull stops at
// once, whatever the chunks before it still do.
asio::awaitable<TarnelResult<LayoutRef>> write_chunk(asio::awaitable<TarnelResult<LayoutRef>> write,
                                                     std::shared_ptr<std::atomic<bool>> failed) {
  TarnelResult<LayoutRef> result = co_await std::move(write);
  if (!result.ok()) failed->store(true, std::memory_order_release);
  co_return result;
}

// Moves the layout of the first chunk into `chunks` once its write has
// ended; its failure is the result.
asio::awaitable<TarnelResult<void>> take_front(std::deque<InFlight>& tasks, std::vector<LayoutRef>& chunks,
                                               uint64_t& bytes_in_flight) {
  TN_CO_ASSIGN_OR_RETURN(LayoutRef chunk, co_await tasks.front().task.join());
  bytes_in_flight -= tasks.front().bytes;
  tasks.pop_front();
  chunks.push_back(std::move(chunk));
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
  const uint64_t max_tasks = kMaxChunkTasksPerWorker * std::max<uint64_t>(1, handle.upgrade()->worker_threads());
  // One task per chunk, so chunks are compressed and written side by side.
  // Results are taken in stream order while the stream is pulled; the pull
  // stops as soon as any chunk has failed, and the first failure in stream
  // order is the write's result (dropping the stream and the later tasks).
  auto failed = std::make_shared<std::atomic<bool>>(false);
  std::deque<InFlight> tasks;
  uint64_t bytes_in_flight = 0;
  std::vector<LayoutRef> chunks;
  while (!failed->load(std::memory_order_acquire)) {
    auto item = co_await stream->next();
    if (!item) break;
    const uint64_t bytes = item->ok() ? (*item)->chunk.nbytes() : 0;
    // Room for this chunk first: the earliest writes end before more input
    // is taken.
    while (!tasks.empty() && (tasks.size() >= max_tasks || bytes_in_flight + bytes > kMaxChunkBytesInFlight)) {
      TN_CO_TRY(co_await take_front(tasks, chunks, bytes_in_flight));
    }
    SequenceId chunk_eof = SequenceId::descend(eof.advance());
    std::vector<TarnelResult<SequencedChunk>> one;
    one.push_back(std::move(*item));
    tasks.push_back(InFlight{handle.spawn_cpu(write_chunk(
                                 write_stream_owned(chunk_strategy, ctx, sink, sequential_stream_of(dtype, std::move(one)),
                                                    std::move(chunk_eof), session),
                                 failed)),
                             bytes});
    bytes_in_flight += bytes;
    while (!tasks.empty() && tasks.front().task.is_finished()) {
      TN_CO_TRY(co_await take_front(tasks, chunks, bytes_in_flight));
    }
    // Work this coroutine spawns waits in its thread's own queue until the
    // coroutine suspends: over an input that never suspends, the chunks'
    // writes would never start and the loop would pull forever.
    if (!tasks.empty()) co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
  }
  while (!tasks.empty()) TN_CO_TRY(co_await take_front(tasks, chunks, bytes_in_flight));
  if (chunks.size() == 1) co_return std::move(chunks.front());
  TN_CO_ASSIGN_OR_RETURN(auto layout, ChunkedLayout::from_chunks(dtype, std::move(chunks)));
  co_return LayoutRef(std::move(layout));
}

}  // namespace tarnel
