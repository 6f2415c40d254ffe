#pragma once
// Per-chunk work run as runtime tasks, several chunks at once, delivered in
// input order: the ids leave in the order they came in. At most `limit`
// chunks are held (running or finished and waiting for their turn). Errors
// of the input and of the work take the failed chunk's place. A task may
// take several consecutive chunks, for work so short that handing each chunk
// to a worker would cost about as much as the work; work that throws fails
// its task, and one error stands for the task's chunks.

#include <cstddef>
#include <functional>
#include <vector>

#include <tarnel/array/stats/stat.hpp>
#include <tarnel/compressor/compressor.hpp>
#include <tarnel/io/runtime.hpp>

#include "tarnel/layout/strategy.hpp"

namespace tarnel {

// The work for one chunk; runs on a runtime worker thread.
using ChunkWork = std::function<TarnelResult<SequencedChunk>(SequencedChunk)>;

// `limit` is at least 1; a task takes up to `chunks_per_task` chunks (at most `limit`).
SequentialArrayStreamPtr ordered_task_stream(SequentialArrayStreamPtr input, RuntimeHandle handle, size_t limit,
                                             ChunkWork work, size_t chunks_per_task = 1);

// Computes `stats` of each chunk (cached on the chunk), then compresses it.
SequentialArrayStreamPtr compressing_stream(SequentialArrayStreamPtr input, compressor::CompressorRef compressor,
                                            std::vector<Stat> stats, size_t concurrency, TarnelSession session);

// Compresses every chunk before its child writes it.
class CompressingStrategy final : public LayoutStrategy {
 public:
  CompressingStrategy(LayoutStrategyRef child, compressor::CompressorRef compressor, std::vector<Stat> stats,
                      size_t concurrency)
      : child_(std::move(child)),
        compressor_(std::move(compressor)),
        stats_(std::move(stats)),
        concurrency_(concurrency == 0 ? 1 : concurrency) {}

  asio::awaitable<TarnelResult<LayoutRef>> write_stream(ArrayContext ctx, SegmentSinkRef sink,
                                                        SequentialArrayStreamPtr stream, SequenceId eof,
                                                        TarnelSession session) const override;
  uint64_t buffered_bytes() const override { return child_->buffered_bytes(); }

 private:
  LayoutStrategyRef child_;
  compressor::CompressorRef compressor_;
  std::vector<Stat> stats_;
  size_t concurrency_;
};

}  // namespace tarnel
