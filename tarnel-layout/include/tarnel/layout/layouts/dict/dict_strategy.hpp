#pragma once
// Writes a column as dictionary layouts: chunks are dictionary-encoded until
// the dictionary is full, each full dictionary closing a group whose codes
// and values two child strategies write. Columns where a dictionary does not
// pay, and types without a dictionary encoder, go to the fallback strategy.

#include "tarnel/layout/strategy.hpp"

namespace tarnel {

struct DictLayoutOptions {
  uint64_t max_bytes = 1048576;
  uint16_t max_len = 65535;
};

class DictStrategy final : public LayoutStrategy {
 public:
  DictStrategy(LayoutStrategyRef codes, LayoutStrategyRef values, LayoutStrategyRef fallback, DictLayoutOptions options)
      : codes_(std::move(codes)), values_(std::move(values)), fallback_(std::move(fallback)), options_(options) {}

  asio::awaitable<TarnelResult<LayoutRef>> write_stream(ArrayContext ctx, SegmentSinkRef sink,
                                                        SequentialArrayStreamPtr stream, SequenceId eof,
                                                        TarnelSession session) const override;
  uint64_t buffered_bytes() const override {
    return codes_->buffered_bytes() + values_->buffered_bytes() + fallback_->buffered_bytes();
  }

 private:
  LayoutStrategyRef codes_;
  LayoutStrategyRef values_;
  LayoutStrategyRef fallback_;
  DictLayoutOptions options_;
};

}  // namespace tarnel
