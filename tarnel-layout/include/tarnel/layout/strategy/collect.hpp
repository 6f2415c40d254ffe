#pragma once
// The collect strategy gathers every chunk of its input and hands its child
// one chunk: a chunked array of all of them, in order, under the id of the
// last input chunk. Nothing is copied or re-encoded.

#include "tarnel/layout/strategy.hpp"

namespace tarnel {

class CollectStrategy final : public LayoutStrategy {
 public:
  explicit CollectStrategy(LayoutStrategyRef child) : child_(std::move(child)) {}

  asio::awaitable<TarnelResult<LayoutRef>> write_stream(ArrayContext ctx, SegmentSinkRef sink,
                                                        SequentialArrayStreamPtr stream, SequenceId eof,
                                                        TarnelSession session) const override;
  // What the child holds; the chunks being collected are not counted.
  uint64_t buffered_bytes() const override { return child_->buffered_bytes(); }

 private:
  LayoutStrategyRef child_;
};

SequentialArrayStreamPtr collecting_stream(SequentialArrayStreamPtr input);

}  // namespace tarnel
