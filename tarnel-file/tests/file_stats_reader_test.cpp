// The root reader of a file with statistics: whole-file verdicts, computed
// once per filter and handed out without asking the inner reader.

#include <gtest/gtest.h>

#include "tarnel/array/scalar_fn/fns/binary/binary.hpp"
#include "tarnel/array/scalar_fn/fns/get_item/get_item.hpp"
#include "tarnel/array/scalar_fn/fns/literal/literal.hpp"
#include "tarnel/array/session/array_library_session.hpp"
#include "tarnel/array/stats/stats_set.hpp"
#include "tarnel/file/open/file_stats_reader.hpp"

namespace tarnel {
namespace {

const DType kI32 = DType::primitive(PType::I32, Nullability::NonNullable);

// Stands in for the wrapped reader and counts how often pruning reaches it.
class CountingReader final : public LayoutReader {
 public:
  explicit CountingReader(DType dtype) : dtype_(std::move(dtype)) {}
  const std::string& name() const override { return name_; }
  const DType& dtype() const override { return dtype_; }
  uint64_t row_count() const override { return 100; }
  TarnelResult<void> collect_splits(std::span<const FieldMask>, const SplitRange&, std::vector<uint64_t>&) const override {
    return {};
  }
  TarnelResult<MaskFuture> evaluate_pruning(RowRange, const Expression&, Mask mask) const override {
    ++pruning_calls;
    // The mask goes back unchanged, so this reader never drops a row. An all-false mask seen by
    // the test must come from the reader around it.
    return MaskFuture::ready(std::move(mask));
  }
  TarnelResult<MaskFuture> evaluate_filter(RowRange, const Expression&, MaskFuture mask) const override {
    return mask;
  }
  TarnelResult<ArrayFuture> evaluate_projection(RowRange, const Expression&, MaskFuture) const override {
    return TarnelError::other("not used");
  }
  // Mutable because evaluate_pruning is const and still has to count.
  mutable int pruning_calls = 0;

 private:
  std::string name_;
  DType dtype_;
};

TEST(FileStatsLayoutReader, VerdictsAreComputedOnceAndPruneWithoutTheInnerReader) {
  const DType dtype = DType::struct_(StructFields::from_pairs({{"x", kI32}}), Nullability::NonNullable);
  StatsSet set;
  set.set(Stat::Max, StatValue::exact(Scalar::from_i32(20)));
  set.set(Stat::Min, StatValue::exact(Scalar::from_i32(10)));
  FileStatistics stats(std::make_shared<std::vector<StatsSet>>(std::vector<StatsSet>{set}), dtype);
  // The test keeps its own reference, so the counter can still be read after the reader has been
  // given the object.
  auto inner = make_ref<CountingReader>(dtype);
  FileStatsLayoutReader reader(LayoutReaderRef(inner), stats, array_library_session());

  // Builds a new but equal expression on each pass, so the second pass does not present the same
  // object again.
  auto above = [] { return gt_expr(get_item("x", root()), lit(Scalar::from_i32(50))); };
  for (int i = 0; i < 2; ++i) {
    auto pruned = reader.evaluate_pruning(RowRange{0, 100}, above(), Mask::new_true(100));
    ASSERT_TRUE(pruned.ok()) << pruned.error();
    // The verdict must be there at the first poll, with nothing to wait for.
    auto mask = pruned->poll();
    ASSERT_TRUE(mask && mask->ok());
    EXPECT_EQ((*mask)->true_count(), 0u);
    // The maximum 20 lies below 50, so all 100 rows are dropped. The mask keeps its length of 100
    // with no bit set; it does not become an empty mask.
    EXPECT_EQ((*mask)->len(), 100u);
  }
  EXPECT_EQ(inner->pruning_calls, 0);

  const Expression within = gt_expr(get_item("x", root()), lit(Scalar::from_i32(15)));
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(reader.evaluate_pruning(RowRange{0, 100}, within, Mask::new_true(100)).ok());
  // 15 lies between 10 and 20, so the bounds decide nothing and both passes go on to the inner
  // reader. Its answer is not kept for the second pass.
  EXPECT_EQ(inner->pruning_calls, 2);
}

}  // namespace
}  // namespace tarnel
