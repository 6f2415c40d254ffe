#pragma once
// Readers of layout nodes. The reader of a node answers, for a range of the
// node's rows: where its data divides into splits, which rows statistics rule
// out (pruning), which rows satisfy a filter, and what a projection yields.
// Readers form a tree mirroring the layout tree; composite readers make their
// child readers on first use.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>

#include <tarnel/array/dtype/dtype.hpp>
#include <tarnel/array/dtype/field_path.hpp>
#include <tarnel/error/error.hpp>
#include <tarnel/utils/ref.hpp>

#include <tarnel/array/expr/expression.hpp>
#include <tarnel/mask/mask.hpp>

#include "tarnel/layout/layout.hpp"
#include "tarnel/layout/mask_future.hpp"

namespace tarnel {

// Half-open rows [start, end) of a reader's own node.
struct RowRange {
  uint64_t start = 0;
  uint64_t end = 0;
  uint64_t len() const { return end - start; }
  friend bool operator==(const RowRange&, const RowRange&) = default;
};

// The part of a reader that split collection covers: rows [start, end) of the
// reader's node, whose first row is row `row_offset` of the file.
struct SplitRange {
  uint64_t start = 0;
  uint64_t end = 0;
  uint64_t row_offset = 0;

  static TarnelResult<SplitRange> make(uint64_t row_offset, uint64_t start, uint64_t end);
  // "start..end"
  std::string to_string() const { return fmt::format("{}..{}", start, end); }
  // Fails when `end` is above `row_count`.
  TarnelResult<void> check_bounds(uint64_t row_count) const;
};

class LayoutReader : public RefCounted {
 public:
  virtual const std::string& name() const = 0;
  virtual const DType& dtype() const = 0;
  virtual uint64_t row_count() const = 0;
  // Appends the absolute positions where the data divides inside `range`, at
  // least the range's absolute end. The reader of a layout without children
  // appends only that end, so a parent need not make it to ask.
  virtual TarnelResult<void> collect_splits(std::span<const FieldMask> field_masks, const SplitRange& range,
                                            std::vector<uint64_t>& splits) const = 0;

  // All three evaluations are lazy: the call checks its arguments and returns
  // a future; an error of the call means nothing was started. The expression
  // is in the reader's scope (the root stands for the reader's rows); masks
  // have the length of `rows`.

  // `mask` with every row cleared that statistics prove fails `expression`;
  // never sets a row. Reads no data segment.
  virtual TarnelResult<MaskFuture> evaluate_pruning(RowRange rows, const Expression& expression,
                                                          Mask mask) const = 0;
  // `mask` intersected with the rows where `expression` is true (null: false).
  virtual TarnelResult<MaskFuture> evaluate_filter(RowRange rows, const Expression& expression,
                                                         MaskFuture mask) const = 0;
  // `expression` on the rows that `mask` selects, in row order.
  virtual TarnelResult<ArrayFuture> evaluate_projection(RowRange rows, const Expression& expression,
                                                        MaskFuture mask) const = 0;

  template <class R>
  const R* as() const {
    return dynamic_cast<const R*>(this);
  }
};

// The pruning of readers without statistics: the input mask, unchanged.
inline TarnelResult<MaskFuture> no_pruning(Mask mask) { return MaskFuture::ready(std::move(mask)); }

}  // namespace tarnel
