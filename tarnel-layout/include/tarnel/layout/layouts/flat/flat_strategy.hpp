#pragma once
// The leaf write strategy: one chunk written as one segment holding its
// serialized array, described by a flat layout.

#include <optional>
#include <unordered_set>

#include "tarnel/layout/strategy.hpp"

namespace tarnel {

class FlatLayoutStrategy final : public LayoutStrategy {
 public:
  FlatLayoutStrategy() = default;
  FlatLayoutStrategy(const FlatLayoutStrategy&) = default;

  // Every array node of a chunk must use one of `ids` or be canonical.
  FlatLayoutStrategy with_allowed_encodings(std::unordered_set<Id> ids) const {
    FlatLayoutStrategy copy = *this;
    copy.allowed_encodings_ = std::move(ids);
    return copy;
  }
  FlatLayoutStrategy with_max_variable_length_statistics_size(uint64_t bytes) const {
    FlatLayoutStrategy copy = *this;
    copy.max_variable_length_statistics_size_ = bytes;
    return copy;
  }

  asio::awaitable<TarnelResult<LayoutRef>> write_stream(ArrayContext ctx, SegmentSinkRef sink,
                                                        SequentialArrayStreamPtr stream, SequenceId eof,
                                                        TarnelSession session) const override;
  uint64_t buffered_bytes() const override { return 0; }

 private:
  uint64_t max_variable_length_statistics_size_ = 64;
  std::optional<std::unordered_set<Id>> allowed_encodings_;
  bool include_padding_ = true;
};

}  // namespace tarnel
