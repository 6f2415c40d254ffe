#include "tarnel/scan/scan_stream.hpp"

#include <atomic>
#include <numeric>
#include <optional>
#include <set>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <tarnel/array/arrays/primitive/primitive.hpp>
#include <tarnel/array/scalar_fn/fns/binary/binary.hpp>
#include <tarnel/array/scalar_fn/fns/literal/literal.hpp>
#include <tarnel/io/runtime.hpp>
#include <tarnel/io/session.hpp>

#include "tarnel/scan/scan_builder.hpp"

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
// the rows its mask keeps, so each array's length names its split. Pruning
// fails for the rows from `failing_pruning` on, and the projection cannot
// be set up for those from `failing_projection` on.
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
  TarnelResult<MaskFuture> evaluate_pruning(RowRange rows, const Expression&, Mask mask) const override {
    ++pruning_calls;
    if (failing_pruning && rows.start == *failing_pruning) return TarnelError::other("pruning failed");
    std::vector<MaskSlice> runs;
    for (const uint64_t split : kept_) {
      const uint64_t start = split * kSplitRows;
      if (start >= rows.start && start < rows.end) {
        runs.emplace_back(start - rows.start, start - rows.start + split + 1);
      }
    }
    return MaskFuture::ready(std::move(mask) & Mask::from_slices(rows.len(), std::move(runs)));
  }
  TarnelResult<MaskFuture> evaluate_filter(RowRange, const Expression&, MaskFuture mask) const override {
    return mask;
  }
  TarnelResult<ArrayFuture> evaluate_projection(RowRange rows, const Expression&,
                                                MaskFuture mask) const override {
    if (failing_projection && rows.start == *failing_projection) return TarnelError::other("projection failed");
    ++projections;
    return kept_rows(std::move(mask));
  }

  // Atomic: the tasks of a small selection are built on several workers at once.
  mutable std::atomic<int> pruning_calls = 0;
  mutable std::atomic<int> projections = 0;  // splits whose task was built
  std::optional<uint64_t> failing_pruning;
  std::optional<uint64_t> failing_projection;

 private:
  static ArrayFuture kept_rows(MaskFuture mask) {
    TN_CO_ASSIGN_OR_RETURN(Mask kept, co_await mask.get());
    const std::vector<int64_t> values(kept.true_count(), 0);
    co_return PrimitiveArray::from_values(std::span<const int64_t>(values), Validity::non_nullable()).into_array();
  }

  std::set<uint64_t> kept_;
  std::string name_ = "splits";
  DType dtype_ = DType::primitive(PType::I64, Nullability::NonNullable);
};

// An execution of a scan of `reader`, prepared from its settings.
ScanExecution execution_of(Ref<SplitsReader> reader, const Runtime& runtime, std::optional<Expression> filter,
                           Selection selection = Selection::all(), std::optional<uint64_t> limit = std::nullopt,
                           ScanMap map = {}, ItemBounds bounds = ItemBounds::Splits) {
  ScanBuilder builder(with_runtime(TarnelSession::empty(), runtime.handle()), LayoutReaderRef(std::move(reader)));
  if (filter) builder.with_filter(std::move(*filter));
  if (limit) builder.with_limit(*limit);
  if (map) builder.with_map(std::move(map));
  builder.with_selection(std::move(selection));
  TarnelResult<RepeatedScan> scan = std::move(builder).prepare();
  if (!scan.ok()) ADD_FAILURE() << scan.error();
  return scan->execution(std::nullopt, bounds);
}

// A stream over `reader` under a filter, so that its windows are pruned.
ScanStream filtered_stream(Ref<SplitsReader> reader, const Runtime& runtime, ItemBounds bounds = ItemBounds::Splits) {
  Expression filter = gt_expr(root(), lit(Scalar::primitive<int64_t>(0, Nullability::NonNullable)));
  return ScanStream(execution_of(std::move(reader), runtime, std::move(filter), Selection::all(), std::nullopt, {},
                                 bounds),
                    runtime.handle(), 4);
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

// The items of the stream to its end: each array's length, or 0 for an error.
std::vector<uint64_t> drain_items(ScanStream& stream, Runtime& runtime) {
  std::vector<uint64_t> items;
  for (;;) {
    TarnelResult<std::optional<ArrayRef>> next = block_on(runtime.handle(), stream.next());
    if (next.ok() && !next->has_value()) return items;
    items.push_back(next.ok() ? (*next)->len() : 0);
  }
}

// The lengths of the arrays the stream hands out, to its end; a failed
// step fails the test and ends the list.
std::vector<uint64_t> drain_lengths(ScanStream& stream, Runtime& runtime) {
  std::vector<uint64_t> lengths;
  for (;;) {
    TarnelResult<std::optional<ArrayRef>> next = block_on(runtime.handle(), stream.next());
    EXPECT_TRUE(next.ok()) << next.error();
    if (!next.ok() || !next->has_value()) return lengths;
    lengths.push_back((*next)->len());
  }
}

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
    EXPECT_EQ(reader->pruning_calls.load(), c.windows_pruned_first);
    EXPECT_EQ(reader->projections.load(), c.started_while_counting);

    const std::vector<uint64_t> lengths = drain_lengths(stream, runtime);
    std::vector<uint64_t> expected;
    for (const uint64_t split : c.kept) expected.push_back(split + 1);
    EXPECT_EQ(lengths, expected);
    EXPECT_EQ(reader->pruning_calls.load(), 3);  // each window once
    EXPECT_EQ(reader->projections.load(), static_cast<int>(c.kept.size()));  // each kept split once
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

// A window whose pruning fails is one error item for its splits, and the
// stream reads on; a task that cannot be set up is the last item, after
// those of the tasks before it, and no split after it is read.
TEST(ScanStream, FailuresAreItemsInSplitOrder) {
  struct Case {
    const char* name;
    std::optional<uint64_t> failing_pruning;
    std::optional<uint64_t> failing_projection;
    std::vector<uint64_t> items;  // lengths, 0 for an error
    int projections;
  };
  const uint64_t kMiddleKept = kSplitsPerWindow + 1;
  const Case cases[] = {
      {"pruning of the middle window", kPruneWindowRows, std::nullopt, {kFirstKept + 1, 0, kLastKept + 1}, 2},
      {"a task of the middle window", std::nullopt, kMiddleKept * kSplitRows, {kFirstKept + 1, 0}, 1},
  };
  Runtime runtime;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto reader = make_ref<SplitsReader>(std::set<uint64_t>{kFirstKept, kMiddleKept, kLastKept});
    reader->failing_pruning = c.failing_pruning;
    reader->failing_projection = c.failing_projection;
    ScanStream stream = filtered_stream(reader, runtime);
    EXPECT_EQ(drain_items(stream, runtime), c.items);
    EXPECT_EQ(reader->projections.load(), c.projections);
  }
}

// Neighbouring splits of a window that pruning leaves a few rows in are
// read by one task, up to the window's end, a split without rows or enough
// rows, unless the stream's items must be the splits'. Progress counts every
// split.
TEST(ScanStream, RunsNeighbouringSparseSplitsOfAWindowAsOneTask) {
  struct Case {
    const char* name;
    std::set<uint64_t> kept;
    std::vector<uint64_t> task_lengths;
  };
  static_assert(kSplitsPerWindow == 8);
  const Case cases[] = {
      {"one run", {1, 2, 3}, {2 + 3 + 4}},
      {"a split without rows between", {1, 2, 3, 5, 6}, {2 + 3 + 4, 6 + 7}},
      {"across windows and past enough rows", {13, 14, 15, 16, 17, 18, 19, 20},
       {14 + 15 + 16, 17 + 18 + 19 + 20, 21}},
  };
  Runtime runtime;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint64_t> split_lengths;
    for (const uint64_t split : c.kept) split_lengths.push_back(split + 1);
    for (const ItemBounds bounds : {ItemBounds::Splits, ItemBounds::Tasks}) {
      auto reader = make_ref<SplitsReader>(c.kept);
      ScanStream stream = filtered_stream(reader, runtime, bounds);
      const std::vector<uint64_t>& lengths = bounds == ItemBounds::Splits ? split_lengths : c.task_lengths;
      EXPECT_EQ(drain_lengths(stream, runtime), lengths);
      EXPECT_EQ(reader->projections.load(), static_cast<int>(lengths.size()));
      EXPECT_EQ(stream.splits_done(), kSplits);
    }
  }
}

// A dense scan's tasks read one split each while the read-ahead ramps up
// to its bound (four tasks here), then runs of neighbouring splits up to
// `kMaxTaskRows` rows: the run's bound doubles with each task done after
// that. Progress still counts every split.
TEST(ScanStream, DenseScansJoinNeighbouringSplitsOnceTheReadAheadIsWhole) {
  static_assert(kMaxSplitRows < 2 * kSplitRows && kMaxTaskRows == 4 * kSplitRows && kSplits == 24);
  Runtime runtime;
  auto reader = make_ref<SplitsReader>(std::set<uint64_t>{});
  ScanStream stream(execution_of(reader, runtime, std::nullopt, Selection::all(), std::nullopt, {}, ItemBounds::Tasks),
                    runtime.handle(), 4);
  const std::vector<uint64_t> lengths = drain_lengths(stream, runtime);
  const std::vector<uint64_t> splits_per_task{1, 1, 1, 1, 1, 1, 3, 4, 4, 4, 3};
  std::vector<uint64_t> expected;
  for (const uint64_t splits : splits_per_task) expected.push_back(splits * kSplitRows);
  EXPECT_EQ(lengths, expected);
  EXPECT_EQ(reader->projections.load(), static_cast<int>(splits_per_task.size()));
  EXPECT_EQ(stream.splits_done(), kSplits);
}

// However many tasks the read-ahead allows (it joins more splits into a
// task the more it allows), a stream of splits hands out one item per split:
// the map sees each split's array, and a limit ends inside a split.
TEST(ScanStream, ItemsAreTheSplitsHoweverTheReadAheadGroupsThem) {
  struct Case {
    const char* name;
    std::optional<uint64_t> limit;
    ScanMap map;
    std::vector<uint64_t> lengths;
  };
  const std::vector<uint64_t> every_split(kSplits, kSplitRows);
  std::vector<uint64_t> under_limit(kSplits - 3, kSplitRows);
  under_limit.back() = kSplitRows / 2;
  const ScanMap first_row = [](ArrayRef array) { return array.slice(0, 1); };
  const Case cases[] = {
      {"every row", std::nullopt, {}, every_split},
      {"a limit inside a split", (kSplits - 4) * kSplitRows + kSplitRows / 2, {}, under_limit},
      {"a map", std::nullopt, first_row, std::vector<uint64_t>(kSplits, 1)},
  };
  Runtime runtime;
  for (const Case& c : cases) {
    for (const size_t in_flight : {1, 4, 64}) {
      SCOPED_TRACE(fmt::format("{}, {} in flight", c.name, in_flight));
      auto reader = make_ref<SplitsReader>(std::set<uint64_t>{});
      ScanStream stream(execution_of(reader, runtime, std::nullopt, Selection::all(), c.limit, c.map),
                        runtime.handle(), in_flight);
      EXPECT_EQ(drain_lengths(stream, runtime), c.lengths);
    }
  }
}

// When an execution's items are its tasks', a selection sparser than the
// layout's splits joins neighbours until each holds enough rows or spans a
// pruning window; splits it keeps no row of stay apart, and a dense one
// leaves the layout's splits as they are. The rows read stay the same. An
// execution of splits has an item per split that keeps rows, however few.
TEST(ScanStream, SparseSelectionsJoinNeighbouringSplitsOnlyIntoTasks) {
  struct Case {
    const char* name;
    Selection selection;
    std::vector<RowRange> joined;  // the splits of tasks
    std::vector<uint64_t> items;   // the lengths of the splits' items
  };
  // Single rows as ranges, as read_tarnel hands over rows by number (a list
  // of indices would be read as its clusters).
  std::vector<RowRange> one_per_split;
  for (uint64_t s = 0; s < kSplits; ++s) one_per_split.push_back({s * kSplitRows + 5, s * kSplitRows + 6});
  const std::vector<RowRange> full_then_sparse{
      {0, kSelectedRowsPerSplit}, {2 * kSplitRows, 2 * kSplitRows + 1}, {3 * kSplitRows + 1, 3 * kSplitRows + 2}};
  std::vector<RowRange> every_split;
  for (uint64_t s = 0; s < kSplits; ++s) every_split.push_back({s * kSplitRows, (s + 1) * kSplitRows});
  // Enough rows in each split to stand alone, more splits than the read-ahead
  // allows, few rows in all: every split in flight at once.
  static_assert(kSplits > 4 && kSplits * kSelectedRowsPerSplit <= kEagerSelectionRows);
  std::vector<RowRange> head_of_each;
  for (uint64_t s = 0; s < kSplits; ++s) {
    head_of_each.push_back({s * kSplitRows, s * kSplitRows + kSelectedRowsPerSplit});
  }
  std::vector<RowRange> heads_split = every_split;
  heads_split.back().end = head_of_each.back().end;
  const Case cases[] = {
      {"a row in each split, joined up to a pruning window", Selection::include_ranges(one_per_split),
       {{5, kPruneWindowRows}, {kPruneWindowRows, 2 * kPruneWindowRows},
        {2 * kPruneWindowRows, (kSplits - 1) * kSplitRows + 6}},
       std::vector<uint64_t>(kSplits, 1)},
      {"enough rows stand alone, an empty run stays apart", Selection::include_ranges(full_then_sparse),
       {{0, kSplitRows}, {kSplitRows, 2 * kSplitRows}, {2 * kSplitRows, 3 * kSplitRows + 2}},
       {kSelectedRowsPerSplit, 1, 1}},
      {"ranges of whole splits", Selection::include_ranges({{0, 2 * kSplitRows}}),
       {{0, kSplitRows}, {kSplitRows, 2 * kSplitRows}}, {kSplitRows, kSplitRows}},
      {"every row", Selection::all(), every_split, std::vector<uint64_t>(kSplits, kSplitRows)},
      {"few rows in more splits than the read-ahead", Selection::include_ranges(head_of_each), heads_split,
       std::vector<uint64_t>(kSplits, kSelectedRowsPerSplit)},
  };
  Runtime runtime;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScanExecution scan = execution_of(make_ref<SplitsReader>(std::set<uint64_t>{}), runtime, std::nullopt, c.selection,
                                      std::nullopt, {}, ItemBounds::Tasks);
    std::vector<RowRange> splits;
    for (size_t i = 0; i < scan.split_count(); ++i) splits.push_back(scan.split(i));
    EXPECT_EQ(splits, c.joined);
    ScanStream tasks(std::move(scan), runtime.handle(), 4);
    const std::vector<uint64_t> task_lengths = drain_lengths(tasks, runtime);
    EXPECT_EQ(std::accumulate(task_lengths.begin(), task_lengths.end(), uint64_t{0}),
              std::accumulate(c.items.begin(), c.items.end(), uint64_t{0}));

    ScanStream items(execution_of(make_ref<SplitsReader>(std::set<uint64_t>{}), runtime, std::nullopt, c.selection),
                     runtime.handle(), 4);
    EXPECT_EQ(drain_lengths(items, runtime), c.items);
  }
}

}  // namespace
}  // namespace tarnel
