/*
 * Compresses the chunks of a stream in tasks and passes the result to a child strategy.
 * `CompressingStrategy` wraps its input in `compressing_stream`, which defines the work for one
 * chunk and leaves running it to the `ordered_task_stream` template, with `concurrency` as the
 * limit. Statistics are taken from the chunk before compression and handed to its compressed form.
 */
#include "tarnel/layout/strategy/ordered_task_stream.hpp"

#include <tarnel/array/executor/execution.hpp>
#include <tarnel/array/stats/stats_set.hpp>
#include <tarnel/io/session.hpp>

namespace tarnel {

SequentialArrayStreamPtr ordered_task_stream(SequentialArrayStreamPtr input, RuntimeHandle handle, size_t limit,
                                             ChunkWork work, size_t chunks_per_task, UnitFill fill) {
  // The second step returns its chunk untouched, because `work` already yields a finished
  // `SequencedChunk`.
  OrderedChunkWork<SequencedChunk> chunk_work{
      std::move(work), [](SequencedChunk chunk) -> TarnelResult<SequencedChunk> { return chunk; }};
  return ordered_task_stream<SequencedChunk>(std::move(input), std::move(handle), limit, std::move(chunk_work),
                                             chunks_per_task, fill);
}

SequentialArrayStreamPtr compressing_stream(SequentialArrayStreamPtr input, compressor::CompressorRef compressor,
                                            std::vector<Stat> stats, size_t concurrency, TarnelSession session) {
  // Must come before the lambda below, whose capture moves `session` away.
  RuntimeHandle handle = runtime_handle(session);
  ChunkWork work = [compressor = std::move(compressor), stats = std::move(stats),
                    session = std::move(session)](SequencedChunk chunk) -> TarnelResult<SequencedChunk> {
    // A context per call, so that chunks compressed at the same time do not share one.
    ExecutionCtx ctx(session);
    for (Stat stat : stats) TN_TRY(chunk.chunk.statistics().compute_stat(stat, ctx));
    // The result can be the input array itself, which already holds the statistics; `ptr_eq` below
    // tells the two cases apart.
    TN_ASSIGN_OR_RETURN(ArrayRef compressed, compressor->compress(chunk.chunk, ctx));
    // The same values: the statistics computed on the chunk travel with its
    // compressed form into the file.
    if (!compressed.ptr_eq(chunk.chunk)) compressed.statistics().inherit_from(chunk.chunk.record().stats_cell());
    // The id moves over unchanged, so the compressed chunk keeps the place of the one it came
    // from.
    return SequencedChunk{std::move(chunk.sequence_id), std::move(compressed)};
  };
  return ordered_task_stream(std::move(input), std::move(handle), concurrency, std::move(work));
}

asio::awaitable<TarnelResult<LayoutRef>> CompressingStrategy::write_stream(ArrayContext ctx, SegmentSinkRef sink,
                                                                          SequentialArrayStreamPtr stream,
                                                                          SequenceId eof, TarnelSession session) const {
  // `session` is copied here, since the child's write below still needs it.
  SequentialArrayStreamPtr compressed = compressing_stream(std::move(stream), compressor_, stats_, concurrency_, session);
  auto awaited = co_await child_->write_stream(std::move(ctx), std::move(sink), std::move(compressed), std::move(eof),
                                               std::move(session));
  co_return awaited;
}

}  // namespace tarnel
