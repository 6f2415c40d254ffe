#include "tarnel/layout/layouts/chunked/chunked_strategy.hpp"

#include <tarnel/io/session.hpp>

#include "tarnel/layout/layouts/chunked/chunked_layout.hpp"

namespace tarnel {
namespace {

asio::awaitable<TarnelResult<LayoutRef>> write_chunk(LayoutStrategyRef strategy, ArrayContext ctx, SegmentSinkRef sink,
                                                     DType dtype, TarnelResult<SequencedChunk> item, SequenceId eof,
                                                     TarnelSession session) {
  std::vector<TarnelResult<SequencedChunk>> items;
  items.push_back(std::move(item));
  co_return co_await strategy->write_stream(std::move(ctx), std::move(sink),
                                            sequential_stream_of(std::move(dtype), std::move(items)), std::move(eof),
                                            std::move(session));
}

}  // namespace

asio::awaitable<TarnelResult<LayoutRef>> ChunkedLayoutStrategy::write_stream(ArrayContext ctx, SegmentSinkRef sink,
                                                                             SequentialArrayStreamPtr stream,
                                                                             SequenceId eof,
                                                                             TarnelSession session) const {
  LayoutStrategyRef chunk_strategy = chunk_strategy_;
  const DType dtype = stream->dtype();
  const RuntimeHandle handle = runtime_handle(session);
  // One task per chunk, so chunks are compressed and written side by side;
  // results are taken in stream order and the first failure in that order wins.
  std::vector<Task<TarnelResult<LayoutRef>>> tasks;
  while (auto item = co_await stream->next()) {
    SequenceId chunk_eof = SequenceId::descend(eof.advance());
    tasks.push_back(handle.spawn_cpu(
        write_chunk(chunk_strategy, ctx, sink, dtype, std::move(*item), std::move(chunk_eof), session)));
  }
  std::vector<LayoutRef> chunks;
  chunks.reserve(tasks.size());
  for (auto& task : tasks) {
    TN_CO_ASSIGN_OR_RETURN(LayoutRef chunk, co_await task.join());
    chunks.push_back(std::move(chunk));
  }
  if (chunks.size() == 1) co_return std::move(chunks.front());
  TN_CO_ASSIGN_OR_RETURN(auto layout, ChunkedLayout::from_chunks(dtype, std::move(chunks)));
  co_return LayoutRef(std::move(layout));
}

}  // namespace tarnel
