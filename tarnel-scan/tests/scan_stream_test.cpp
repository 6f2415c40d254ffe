#include "tarnel/scan/scan.hpp"

#include <optional>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include <tarnel/array/arrays/primitive/primitive.hpp>
#include <tarnel/array/scalar_fn/fns/binary/binary.hpp>
#include <tarnel/array/scalar_fn/fns/literal/literal.hpp>
#include <tarnel/io/runtime.hpp>
#include <tarnel/io/session.hpp>

namespace tarnel {
namespace {

constexpr uint64_t kSplitRows = kPruneWindowRows / 8;  // below kMaxSplitRows: kept whole
constexpr uint64_t kSplitsPerWindow = kPruneWindowRows / kSplitRows;
constexpr uint64_t kSplits = 3 * kSplitsPerWindow;  // three pruning windows
// A split in the first window and one in the last: the middle one keeps none.
constexpr uint64_t kFirstKept = 1;
constexpr uint64_t kLastKept = 2 * kSplitsPerWindow + 1;

// Splits of `kSplitRows` rows; statistics keep the first s + 1 rows of each
// split s in `kept` and rule out every other row, and the projection returns
// the rows its mask keeps, so each array's length names its split.
class SplitsReader final : public LayoutReader {
 public:
  explicit SplitsReader(std::set<uint64_t> kept) : kept_(std::move(kept)) {}
  const std::string& name() const override { return name_; }
  const DType& dtype() const override { return dtype_; }
  uint64_t row_count() const override { return kSplits * kSplitRows; }
  TarnelResult<void> collect_splits(std::span<const FieldMask>, const SplitRange& range,
                                    std::vector<uint64_t>& splits) const override {
    for (uint64_t at = (range.start / kSplitRows + 1) * kSplitRows; at < range.end; at += kSplitRows)
      splits.push_back(range.row_offset + at);
    splits.push_back(range.row_offset + range.end);
    return {};
  }
  TarnelResult<SharedMaskFuture> evaluate_pruning(RowRange rows, const Expression&, Mask mask) const override {
    ++pruning_calls;
    std::vector<MaskSlice> runs;
    for (const uint64_t split : kept_) {
      const uint64_t start = split * kSplitRows;
      if (start >= rows.start && start < rows.end) {
        runs.emplace_back(start - rows.start, start - rows.start + split + 1);
      }
    }
    return SharedMaskFuture::ready(std::move(mask) & Mask::from_slices(rows.len(), std::move(runs)));
  }
  TarnelResult<SharedMaskFuture> evaluate_filter(RowRange, const Expression&, SharedMaskFuture mask) const override {
    return mask;
  }
  TarnelResult<ArrayFuture> evaluate_projection(RowRange, const Expression&, SharedMaskFuture mask) const override {
    ++projections;
    return kept_rows(std::move(mask));
  }

  mutable int pruning_calls = 0;
  mutable int projections = 0;  // splits whose task was built

 private:
  static ArrayFuture kept_rows(SharedMaskFuture mask) {
    TN_CO_ASSIGN_OR_RETURN(Mask kept, co_await mask.get());
    const std::vector<int64_t> values(kept.true_count(), 0);
    co_return PrimitiveArray::from_values(std::span<const int64_t>(values), Validity::non_nullable()).into_array();
  }

  std::set<uint64_t> kept_;
  std::string name_ = "splits";
  DType dtype_ = DType::primitive(PType::I64, Nullability::NonNullable);
};

// A stream over `reader` under a filter, so that its windows are pruned.
ScanStream filtered_stream(Ref<SplitsReader> reader, const Runtime& runtime) {
  ScanOptions options;
  options.projection = root();
  options.filter = gt_expr(root(), lit(Scalar::primitive<int64_t>(0, Nullability::NonNullable)));
  TarnelResult<Scan> scan = Scan::plan(LayoutReaderRef(std::move(reader)), std::move(options),
                                       with_runtime(TarnelSession::empty(), runtime.handle()));
  if (!scan.ok()) ADD_FAILURE() << scan.error();
  return ScanStream(std::move(scan).value(), runtime.handle(), 4);
}

struct CountCase {
  const char* name;
  std::set<uint64_t> kept;  // the splits statistics keep rows of
  size_t enough;
  uint64_t max_rows;
  std::optional<size_t> counted;
  int windows_pruned_first;
  int started_while_counting;  // the first kept split, once found
};

TEST(ScanStream, CountsTheSplitsPruningKeepsAndHandsOutThoseWindowsUnprunedAgain) {
  const CountCase cases[] = {
      {"every window", {kFirstKept, kLastKept}, 16, kSplits * kSplitRows, 2, 3, 1},
      {"enough splits kept early", {kFirstKept, kLastKept}, 1, kSplits * kSplitRows, std::nullopt, 1, 1},
      {"rows to prune first run out", {kFirstKept, kLastKept}, 16, kPruneWindowRows, std::nullopt, 1, 1},
      {"none kept in the rows pruned first", {kLastKept}, 16, kPruneWindowRows, std::nullopt, 1, 0},
      {"none kept at all", {}, 16, kSplits * kSplitRows, 0, 3, 0},
  };
  Runtime runtime;
  for (const CountCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto reader = make_ref<SplitsReader>(c.kept);
    ScanStream stream = filtered_stream(reader, runtime);
    ASSERT_EQ(stream.scan().split_count(), kSplits);

    const TarnelResult<std::optional<size_t>> counted =
        block_on(runtime.handle(), stream.count_kept_splits(c.enough, c.max_rows));
    ASSERT_TRUE(counted.ok()) << counted.error();
    EXPECT_EQ(*counted, c.counted);
    EXPECT_EQ(reader->pruning_calls, c.windows_pruned_first);
    EXPECT_EQ(reader->projections, c.started_while_counting);

    std::vector<uint64_t> lengths;
    for (;;) {
      TarnelResult<std::optional<ArrayRef>> next = block_on(runtime.handle(), stream.next());
      ASSERT_TRUE(next.ok()) << next.error();
      if (!next->has_value()) break;
      lengths.push_back((*next)->len());
    }
    std::vector<uint64_t> expected;
    for (const uint64_t split : c.kept) expected.push_back(split + 1);
    EXPECT_EQ(lengths, expected);
    EXPECT_EQ(reader->pruning_calls, 3);  // each window once
    EXPECT_EQ(reader->projections, static_cast<int>(c.kept.size()));  // each kept split once
  }
}

TEST(ScanStream, CountsNothingOnceASplitWasTaken) {
  Runtime runtime;
  ScanStream stream = filtered_stream(make_ref<SplitsReader>(std::set<uint64_t>{kFirstKept, kLastKept}), runtime);
  ASSERT_TRUE(block_on(runtime.handle(), stream.next()).ok());
  const TarnelResult<std::optional<size_t>> counted =
      block_on(runtime.handle(), stream.count_kept_splits(16, kSplits * kSplitRows));
  ASSERT_TRUE(counted.ok()) << counted.error();
  EXPECT_FALSE(counted->has_value());
}

}  // namespace
}  // namespace tarnel
