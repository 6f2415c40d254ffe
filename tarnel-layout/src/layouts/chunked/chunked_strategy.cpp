#include "tarnel/layout/layouts/chunked/chunked_strategy.hpp"

#include <tarnel/io/session.hpp>

#include "tarnel/layout/layouts/chunked/chunked_layout.hpp"
#include "tarnel/layout/strategy/owned_write.hpp"

namespace tarnel {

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
    std::vector<TarnelResult<SequencedChunk>> one;
    one.push_back(std::move(*item));
    tasks.push_back(handle.spawn_cpu(write_stream_owned(chunk_strategy, ctx, sink,
                                                        sequential_stream_of(dtype, std::move(one)),
                                                        std::move(chunk_eof), session)));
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
