#pragma once
// The repartition strategy re-cuts the chunks that reach it into canonical
// blocks before its child sees them. While input arrives, a block is released
// once the waiting rows reach `min_block_bytes` bytes and `row_multiple` rows,
// and holds a whole multiple of `row_multiple` rows; what is left at the end
// goes out as one last block. Blocks carry the descendants of the id of the
// input chunk that triggered them, so ids increase in row order.

#include <optional>

#include "tarnel/layout/strategy.hpp"

namespace tarnel {

struct RepartitionOptions {
  // With a fixed-width type of w bytes per value, the row multiple becomes
  // max(1, min(ceil(target / w), row_multiple)).
  std::optional<uint64_t> target_block_bytes;
  uint64_t min_block_bytes = 0;
  uint64_t row_multiple = 1;  // at least 1
  // Execute every input chunk to canonical form before cutting it.
  bool canonicalize = false;
};

class RepartitionStrategy final : public LayoutStrategy {
 public:
  // A row multiple of 0 is refused: no block could ever be released.
  static TarnelResult<LayoutStrategyRef> try_new(LayoutStrategyRef child, RepartitionOptions options);

  asio::awaitable<TarnelResult<LayoutRef>> write_stream(ArrayContext ctx, SegmentSinkRef sink,
                                                        SequentialArrayStreamPtr stream, SequenceId eof,
                                                        TarnelSession session) const override;
  uint64_t buffered_bytes() const override { return child_->buffered_bytes(); }

  const RepartitionOptions& options() const { return options_; }

  RepartitionStrategy(LayoutStrategyRef child, RepartitionOptions options)
      : child_(std::move(child)), options_(options) {}

 private:
  LayoutStrategyRef child_;
  RepartitionOptions options_;
};

// The re-cutting stream on its own; `row_multiple` must be at least 1, and
// the rows pending when the input ends go out in `end_place`.
SequentialArrayStreamPtr repartition_stream(SequentialArrayStreamPtr input, TarnelSession session,
                                            uint64_t min_block_bytes, uint64_t row_multiple, SequenceId end_place);

// The row multiple that `options` gives for chunks of `dtype`.
uint64_t repartition_row_multiple(const RepartitionOptions& options, const DType& dtype);

}  // namespace tarnel
