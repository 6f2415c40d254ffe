#pragma once
// The write strategy that gives a column a zone map: one row of aggregate
// statistics per input chunk (each chunk is one zone), written after the data.

#include <optional>
#include <vector>

#include <tarnel/array/aggregate_fn/aggregate_fn.hpp>

#include "tarnel/layout/strategy.hpp"

namespace tarnel {

// The number of logical processors, 1 when it cannot be told.
size_t default_zone_concurrency();

struct ZonedStrategyOptions {
  uint64_t zone_len = 8192;
  // The most chunks whose statistics are computed or wait to be handed on
  // (at least 1; 0 counts as 1).
  size_t concurrency = default_zone_concurrency();
  // Absent: max and min (bounded for strings and binary), sum where the type
  // has one, NaN count and null count.
  std::optional<std::vector<AggregateFnRef>> aggregates{};
};

// The default zone statistics of a column of type `dtype`.
std::vector<AggregateFnRef> default_zone_aggregates(const DType& dtype);

class ZonedStrategy final : public LayoutStrategy {
 public:
  // Every chunk but the last that reaches this strategy must hold exactly
  // `zone_len` rows (a repartitioning step in front of it sees to that);
  // another length fails the write instead of writing a wrong zone map.
  ZonedStrategy(LayoutStrategyRef data, LayoutStrategyRef zones, ZonedStrategyOptions options)
      : data_(std::move(data)), zones_(std::move(zones)), options_(std::move(options)) {}

  asio::awaitable<TarnelResult<LayoutRef>> write_stream(ArrayContext ctx, SegmentSinkRef sink,
                                                        SequentialArrayStreamPtr stream, SequenceId eof,
                                                        TarnelSession session) const override;
  uint64_t buffered_bytes() const override { return data_->buffered_bytes() + zones_->buffered_bytes(); }

 private:
  LayoutStrategyRef data_;
  LayoutStrategyRef zones_;
  ZonedStrategyOptions options_;
};

}  // namespace tarnel
