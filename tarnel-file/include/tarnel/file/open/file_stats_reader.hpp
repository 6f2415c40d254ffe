#pragma once
// The root reader of a file that carries statistics: every operation goes to
// the inner reader, and a filter can first be checked against the file's
// statistics alone, which may rule out the whole file without reading a
// segment. Each filter's verdict is remembered.

#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "tarnel/array/expr/expression.hpp"
#include "tarnel/file/footer/file_statistics.hpp"
#include "tarnel/layout/layout_reader.hpp"

namespace tarnel {

class FileStatsLayoutReader final : public LayoutReader {
 public:
  FileStatsLayoutReader(LayoutReaderRef inner, FileStatistics stats, TarnelSession session);

  const std::string& name() const override { return inner_->name(); }
  const DType& dtype() const override { return inner_->dtype(); }
  uint64_t row_count() const override { return inner_->row_count(); }
  TarnelResult<void> collect_splits(std::span<const FieldMask> field_masks, const SplitRange& range,
                                    std::vector<uint64_t>& splits) const override {
    return inner_->collect_splits(field_masks, range, splits);
  }
  // All false when the statistics rule out the whole file; else the inner
  // reader's pruning.
  TarnelResult<MaskFuture> evaluate_pruning(RowRange rows, const Expression& expression,
                                                  Mask mask) const override;
  TarnelResult<MaskFuture> evaluate_filter(RowRange rows, const Expression& expression,
                                                 MaskFuture mask) const override {
    return inner_->evaluate_filter(rows, expression, std::move(mask));
  }
  TarnelResult<ArrayFuture> evaluate_projection(RowRange rows, const Expression& expression,
                                                MaskFuture mask) const override {
    return inner_->evaluate_projection(rows, expression, std::move(mask));
  }

  const LayoutReaderRef& inner() const { return inner_; }
  // True when the statistics prove that no row of the file satisfies
  // `filter`. A failed check is returned and not remembered.
  TarnelResult<bool> prunes_file(const Expression& filter) const;

 private:
  static constexpr size_t kShards = 16;
  struct Shard {
    mutable std::shared_mutex lock;
    std::unordered_map<Expression, bool, ExpressionHash> verdicts;
  };

  LayoutReaderRef inner_;
  FileStatistics stats_;
  StructFields struct_fields_;
  TarnelSession session_;
  mutable Shard shards_[kShards];
};

}  // namespace tarnel
