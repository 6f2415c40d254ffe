#include "tarnel/scan/scan_task.hpp"

#include <algorithm>
#include <atomic>

#include <gtest/gtest.h>

#include <tarnel/array/scalar_fn/fns/dynamic/dynamic.hpp>
#include <tarnel/array/scalar_fn/fns/get_item/get_item.hpp>
#include <tarnel/io/runtime.hpp>

namespace tarnel {
namespace {

constexpr uint64_t kRows = 8;

// Rows hold 0..7. Pruning and filtering read the bound of `x < bound` at the
// moment they are asked, as a reader's statistics and data would.
class BoundReader final : public LayoutReader {
 public:
  explicit BoundReader(std::atomic<int64_t>& bound) : bound_(bound) {}
  const std::string& name() const override { return name_; }
  const DType& dtype() const override { return dtype_; }
  uint64_t row_count() const override { return kRows; }
  TarnelResult<void> collect_splits(std::span<const FieldMask>, const SplitRange&, std::vector<uint64_t>&) const override {
    return {};
  }
  TarnelResult<SharedMaskFuture> evaluate_pruning(RowRange, const Expression&, Mask mask) const override {
    ++pruning_calls;
    return SharedMaskFuture::ready(std::move(mask) & below_bound());
  }
  TarnelResult<SharedMaskFuture> evaluate_filter(RowRange, const Expression&, SharedMaskFuture mask) const override {
    Mask given = **mask.poll();  // the evaluation hands over a ready mask
    filtered_with.push_back(given);
    return SharedMaskFuture::ready(std::move(given) & below_bound());
  }
  TarnelResult<ArrayFuture> evaluate_projection(RowRange, const Expression&, SharedMaskFuture) const override {
    return TarnelError::other("not used");
  }

  mutable int pruning_calls = 0;
  mutable std::vector<Mask> filtered_with;

 private:
  Mask below_bound() const {
    return Mask::from_slices(kRows, {{0, static_cast<uint64_t>(std::clamp<int64_t>(bound_.load(), 0, kRows))}});
  }
  std::atomic<int64_t>& bound_;
  std::string name_ = "bound";
  DType dtype_ = DType::primitive(PType::I64, Nullability::NonNullable);
};

TEST(ScanTask, ADynamicComparisonThatTightenedIsPrunedAgainBeforeItRuns) {
  std::atomic<int64_t> bound{kRows};
  auto rhs = std::make_shared<const Rhs>(Rhs{DType::primitive(PType::I64, Nullability::NonNullable), [&bound] {
                                               return std::optional<ScalarValue>(ScalarValue::primitive(bound.load()));
                                             }});
  auto filter = make_ref<FilterExpr>(dynamic_expr(DynamicComparisonExpr{CompareOperator::Lt, rhs, false}, root()));
  auto reader = make_ref<BoundReader>(bound);
  Runtime runtime;
  auto run = [&] {
    return block_on(runtime.handle(),
                    evaluate_filter_mask(Mask::new_true(kRows), filter, LayoutReaderRef(reader), RowRange{0, kRows}));
  };

  // Unchanged since the scan was planned: the window's pruning stands.
  TarnelResult<Mask> first = run();
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(reader->pruning_calls, 0);
  EXPECT_TRUE(first->all_true());

  // A top-N bound tightened: the split is pruned with it before the filter sees it.
  bound = 3;
  TarnelResult<Mask> second = run();
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(reader->pruning_calls, 1);
  EXPECT_EQ(reader->filtered_with.back().true_count(), 3u);
  EXPECT_EQ(second->true_count(), 3u);
}

}  // namespace
}  // namespace tarnel
