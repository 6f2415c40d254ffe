#pragma once
// Writes a stream as a chunked layout: every chunk through the chunk strategy
// as a layout of its own, the chunks in stream order. A stream of one chunk
// gives that chunk's layout alone.

#include "tarnel/layout/strategy.hpp"

namespace tarnel {

class ChunkedLayoutStrategy final : public LayoutStrategy {
 public:
  explicit ChunkedLayoutStrategy(LayoutStrategyRef chunk_strategy) : chunk_strategy_(std::move(chunk_strategy)) {}

  asio::awaitable<TarnelResult<LayoutRef>> write_stream(ArrayContext ctx, SegmentSinkRef sink,
                                                        SequentialArrayStreamPtr stream, SequenceId eof,
                                                        TarnelSession session) const override;
  uint64_t buffered_bytes() const override { return chunk_strategy_->buffered_bytes(); }

 private:
  LayoutStrategyRef chunk_strategy_;
};

}  // namespace tarnel
