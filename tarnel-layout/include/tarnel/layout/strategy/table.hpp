#pragma once
// The table strategy writes a stream of struct chunks as a struct layout with
// one child per column: the validity column first when the struct is
// nullable, then one per field. Every column is written by its own task on
// the runtime, fed through a bounded channel the parts of a few chunks at a
// time; the columns of a chunk with id S carry S.0, S.1, ... in column
// order. The first failure, of the split or of any column, ends the write; a
// column's own failure names the column's path. Struct fields without an
// override are written by a nested table strategy; a stream that is not a
// struct goes whole to the default strategy.

#include <utility>
#include <vector>

#include <tarnel/array/dtype/field_path.hpp>

#include "tarnel/layout/strategy.hpp"

namespace tarnel {

class TableStrategy final : public LayoutStrategy {
 public:
  TableStrategy(LayoutStrategyRef validity_strategy, LayoutStrategyRef default_strategy)
      : validity_(std::move(validity_strategy)), default_(std::move(default_strategy)) {}

  // One more per-field strategy. An empty path, or one that overlaps a path
  // already given (one a prefix of the other), stops the program.
  TableStrategy with_override(FieldPath path, LayoutStrategyRef strategy) &&;

  asio::awaitable<TarnelResult<LayoutRef>> write_stream(ArrayContext ctx, SegmentSinkRef sink,
                                                        SequentialArrayStreamPtr stream, SequenceId eof,
                                                        TarnelSession session) const override;
  // The strategies below report their own holdings; a table holds nothing.
  uint64_t buffered_bytes() const override { return 0; }

 private:
  // The path of field `name` in the written type.
  FieldPath field_path(const FieldName& name) const;
  // The override given for field `name`, or null.
  const LayoutStrategyRef* field_override(const FieldName& name) const;
  // The strategy for field `name` of logical type `dtype`.
  LayoutStrategyRef field_strategy(const FieldName& name, const DType& dtype) const;

  LayoutStrategyRef validity_;
  LayoutStrategyRef default_;
  std::vector<std::pair<FieldPath, LayoutStrategyRef>> overrides_;
  FieldPath path_;  // where this table's struct lies in the written type
};

}  // namespace tarnel
