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
  TarnelResult<MaskFuture> evaluate_pruning(RowRange, const Expression&, Mask mask) const override {
    ++pruning_calls;
    return MaskFuture::ready(std::move(mask) & below_bound());
  }
  TarnelResult<MaskFuture> evaluate_filter(RowRange, const Expression&, MaskFuture mask) const override {
    Mask given = **mask.poll();  // the evaluation hands over a ready mask
    filtered_with.push_back(given);
    return MaskFuture::ready(std::move(given) & below_bound());
  }
  TarnelResult<ArrayFuture> evaluate_projection(RowRange, const Expression&, MaskFuture) const override {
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

// Rows pruned with a conjunct's dynamic comparison at some version are
// pruned again before it filters only when the version has risen since;
// a conjunct without one never is.
TEST(ScanTask, ADynamicComparisonIsPrunedAgainOnlyWhenItsVersionRoseSincePruning) {
  struct Case {
    const char* name;
    bool dynamic;
    bool pruned_first;       // the rows went through pruning before the filter
    bool tightened_between;  // the bound fell from 8 to 3 after pruning
    int pruning_calls_in_filter;
    uint64_t kept;
  };
  const Case cases[] = {
      {"pruned at the current version", true, true, false, 0, kRows},
      {"pruned at an older version", true, true, true, 1, 3},
      {"never pruned with it", true, false, false, 1, kRows},
      {"never pruned, then tightened", true, false, true, 1, 3},
      {"no dynamic comparison", false, true, true, 0, 3},
  };
  Runtime runtime;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<int64_t> bound{kRows};
    auto rhs = std::make_shared<const Rhs>(Rhs{DType::primitive(PType::I64, Nullability::NonNullable), [&bound] {
                                                 return std::optional<ScalarValue>(ScalarValue::primitive(bound.load()));
                                               }});
    const Expression conjunct =
        c.dynamic ? dynamic_expr(DynamicComparisonExpr{CompareOperator::Lt, rhs, false}, root()) : root();
    auto filter = make_ref<FilterExpr>(conjunct);
    auto reader = make_ref<BoundReader>(bound);
    PrunedRows rows{Mask::new_true(kRows), {}};
    if (c.pruned_first) {
      TarnelResult<PrunedRows> pruned =
          block_on(runtime.handle(), prune_mask(Mask::new_true(kRows), filter, LayoutReaderRef(reader), {0, kRows}));
      ASSERT_TRUE(pruned.ok()) << pruned.error();
      rows = std::move(*pruned);
    }
    if (c.tightened_between) bound = 3;
    const int calls_before = reader->pruning_calls;
    TarnelResult<Mask> filtered =
        block_on(runtime.handle(), evaluate_filter_mask(std::move(rows), filter, LayoutReaderRef(reader), {0, kRows}));
    ASSERT_TRUE(filtered.ok()) << filtered.error();
    EXPECT_EQ(reader->pruning_calls - calls_before, c.pruning_calls_in_filter);
    EXPECT_EQ(filtered->true_count(), c.kept);
    if (c.pruning_calls_in_filter > 0) {
      // The filter saw the rows the new bound left.
      EXPECT_EQ(reader->filtered_with.back().true_count(), c.kept);
    }
  }
}

}  // namespace
}  // namespace tarnel
