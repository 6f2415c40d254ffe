#pragma once
// The buffered strategy holds chunks back and lets them go to its child in
// bursts: once the held chunks reach twice `buffer_bytes`, the oldest are
// released until at most `buffer_bytes` remain; at the end of the input
// everything left is released. Chunks pass unchanged and in order, under the
// descendants of the id of the chunk that triggered the burst.

#include <atomic>
#include <memory>

#include "tarnel/layout/strategy.hpp"

namespace tarnel {

class BufferedStrategy final : public LayoutStrategy {
 public:
  BufferedStrategy(LayoutStrategyRef child, uint64_t buffer_bytes)
      : child_(std::move(child)), buffer_bytes_(buffer_bytes), held_bytes_(std::make_shared<std::atomic<uint64_t>>(0)) {}

  asio::awaitable<TarnelResult<LayoutRef>> write_stream(ArrayContext ctx, SegmentSinkRef sink,
                                                        SequentialArrayStreamPtr stream, SequenceId eof,
                                                        TarnelSession session) const override;
  // The bytes held by every stream of this strategy, plus the child's.
  uint64_t buffered_bytes() const override { return held_bytes_->load() + child_->buffered_bytes(); }

 private:
  LayoutStrategyRef child_;
  uint64_t buffer_bytes_;
  std::shared_ptr<std::atomic<uint64_t>> held_bytes_;
};

// The buffering stream on its own; `held_bytes` counts the bytes it holds,
// and what it holds when the input ends goes out in `end_place`.
SequentialArrayStreamPtr buffering_stream(SequentialArrayStreamPtr input, uint64_t buffer_bytes,
                                          std::shared_ptr<std::atomic<uint64_t>> held_bytes, SequenceId end_place);

}  // namespace tarnel
