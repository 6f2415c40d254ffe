/*
 * Scans a synthetic reader whose values are its own row numbers and checks the rows, items, tasks
 * and errors that come out. Since a value names its row, expected output is plain arithmetic.
 * ScanFixture ties together a two-worker runtime, a session on it and a reader; a test configures
 * a ScanBuilder, then either drains it as a stream or prepares it and runs its tasks. Both paths
 * consume the builder, so a test that compares them makes two. The reader's slow, failing and
 * throwing settings are read without a lock and must be set before the scan starts.
 */
#include "tarnel/scan/scan_builder.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <tarnel/array/arrays/primitive/primitive.hpp>
#include <tarnel/array/canonical/canonical.hpp>
#include <tarnel/array/executor/execution.hpp>
#include <tarnel/array/scalar_fn/fns/binary/binary.hpp>
#include <tarnel/array/scalar_fn/fns/get_item/get_item.hpp>
#include <tarnel/array/scalar_fn/fns/literal/literal.hpp>
#include <tarnel/io/runtime.hpp>
#include <tarnel/io/session.hpp>
#include <tarnel/metrics/metrics.hpp>
#include <tarnel/utils/parallelism.hpp>
#include <tarnel/layout/layouts/row_idx/row_idx.hpp>

namespace tarnel {
namespace {

using Rows = std::vector<uint64_t>;

// Rows hold their own numbers (u64), in splits of `split_rows`. Any filter
// keeps the multiples of 3; pruning keeps every row. The projection returns
// the numbers of the rows its mask keeps, after a pause for the split at
// row `slow_split` (so that later splits finish first), or fails for the
// split at row `failing_split` and throws for the one at `throwing_split`.
class NumbersReader final : public LayoutReader {
 public:
  NumbersReader(uint64_t rows, uint64_t split_rows) : rows_(rows), split_rows_(split_rows) {}
  const std::string& name() const override { return name_; }
  const DType& dtype() const override { return dtype_; }
  uint64_t row_count() const override { return rows_; }
  TarnelResult<void> collect_splits(std::span<const FieldMask>, const SplitRange& range,
                                    std::vector<uint64_t>& splits) const override {
    // Starts at the first split point strictly past range.start: with splits of 100, a start of
    // 150 gives 200, and so does a start of 100 less one split, that is (100 / 100 + 1) * 100. The
    // start itself is never reported.
    for (uint64_t at = (range.start / split_rows_ + 1) * split_rows_; at < range.end; at += split_rows_)
      splits.push_back(range.row_offset + at);
    // The loop stops short of range.end, so the end is pushed exactly once even when it is a
    // multiple of split_rows_.
    splits.push_back(range.row_offset + range.end);
    return {};
  }
  TarnelResult<MaskFuture> evaluate_pruning(RowRange, const Expression&, Mask mask) const override {
    return MaskFuture::ready(std::move(mask));
  }
  TarnelResult<MaskFuture> evaluate_filter(RowRange rows, const Expression&, MaskFuture mask) const override {
    Mask given = **mask.poll();  // the scan hands over a ready mask
    std::vector<uint64_t> thirds;
    // Rounds the start up to a multiple of 3: 100 gives 102 / 3 * 3 = 102, and 99 stays 99.
    // Positions in a mask count from rows.start, hence the subtraction: row 102 of a range from
    // 100 is index 2.
    for (uint64_t row = (rows.start + 2) / 3 * 3; row < rows.end; row += 3) thirds.push_back(row - rows.start);
    // Intersecting with the given mask keeps the rows that the selection had already dropped from
    // coming back.
    return MaskFuture::ready(std::move(given) & Mask::from_indices(rows.len(), std::move(thirds)));
  }
  TarnelResult<ArrayFuture> evaluate_projection(RowRange rows, const Expression&, MaskFuture mask) const override {
    {
      // Projections may be set up on several workers at once. The range is recorded before the
      // failure checks, so a split that fails also counts as read.
      std::lock_guard<std::mutex> lock(mutex_);
      projected_.push_back(rows);
    }
    // The call itself succeeds here; the error comes out when the future is awaited, so it belongs
    // to the split's item and not to setting up the task.
    if (failing_split && rows.start == *failing_split) return failing();
    if (throwing_split && rows.start == *throwing_split) return throwing();
    const bool slow = every_split_slow || (slow_split && rows.start == *slow_split);
    return kept_rows(rows, std::move(mask), slow ? &pauses_ : nullptr);
  }

  std::vector<RowRange> projected() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return projected_;
  }

  // The most projections paused at once.
  int most_paused_at_once() const { return pauses_.most.load(); }

  std::optional<uint64_t> slow_split;
  bool every_split_slow = false;
  std::optional<uint64_t> failing_split;
  std::optional<uint64_t> throwing_split;

 private:
  struct Pauses {
    std::atomic<int> now{0};
    std::atomic<int> most{0};
  };

  // A coroutine that takes its arguments by value, so they live in its frame after
  // evaluate_projection has returned. A null pauses means no pause.
  static ArrayFuture kept_rows(RowRange rows, MaskFuture mask, Pauses* pauses) {
    TN_CO_ASSIGN_OR_RETURN(Mask kept, co_await mask.get());
    if (pauses != nullptr) {
      const int now = ++pauses->now;
      int most = pauses->most.load();
      // Raises the maximum without a lock. A failed exchange reloads most, so the loop ends once
      // this count is stored or another projection has stored one at least as high.
      while (now > most && !pauses->most.compare_exchange_weak(most, now)) {
      }
      // A timer suspends the coroutine and frees its worker, so more projections than the two
      // workers can be paused at once. A blocking sleep would cap the count at the number of
      // workers and hide a scan that starts too many.
      asio::steady_timer pause(co_await asio::this_coro::executor, std::chrono::milliseconds(20));
      co_await pause.async_wait(asio::use_awaitable);
      --pauses->now;
    }
    std::vector<uint64_t> values;
    // Turns the position of the n-th kept row back into a row number: in a range from 100, kept
    // positions 2 and 5 become 102 and 105.
    for (uint64_t n = 0; n < kept.true_count(); ++n) values.push_back(rows.start + kept.rank(n));
    co_return PrimitiveArray::from_values(std::span<const uint64_t>(values), Validity::non_nullable()).into_array();
  }
  static ArrayFuture failing() { co_return TarnelError::other("split failed"); }
  static ArrayFuture throwing() {
    // The co_return after the throw is what makes this function a coroutine. Without it the
    // exception would leave evaluate_projection directly instead of surfacing when the future is
    // awaited.
    throw std::runtime_error("split threw");
    co_return TarnelError::other("not reached");
  }

  uint64_t rows_;
  uint64_t split_rows_;
  mutable std::mutex mutex_;
  mutable std::vector<RowRange> projected_;
  mutable Pauses pauses_;
  std::string name_ = "numbers";
  DType dtype_ = DType::primitive(PType::U64, Nullability::NonNullable);
};

struct ScanFixture {
  // Declared first because the session is made from its handle; members are destroyed in reverse,
  // so the runtime also outlives the session and this reference to the reader.
  Runtime runtime{RuntimeOptions{.worker_threads = 2}};
  TarnelSession session = with_runtime(TarnelSession::empty(), runtime.handle());
  Ref<NumbersReader> reader;

  explicit ScanFixture(uint64_t rows = 1'000, uint64_t split_rows = 100)
      : reader(make_ref<NumbersReader>(rows, split_rows)) {}

  // Builders of one fixture share its reader, so projected() and most_paused_at_once() add up over
  // the scans a test runs.
  ScanBuilder builder() const { return ScanBuilder(session, LayoutReaderRef(reader)); }

  Rows values_of(const ArrayRef& array) const {
    ExecutionCtx ctx(session);
    TarnelResult<Canonical> canonical = Canonical::execute(array, ctx);
    EXPECT_TRUE(canonical.ok()) << canonical.error();
    // EXPECT does not leave the function, and ASSERT cannot be used where a value is returned, so
    // a failure is reported and then ends here with no rows.
    if (!canonical.ok()) return {};
    const std::span<const uint64_t> values = std::move(*canonical).into_primitive().as_slice<uint64_t>();
    return Rows(values.begin(), values.end());
  }

  // Every item of the stream, arrays as their values and errors as their
  // text, in the order yielded.
  struct Drained {
    std::vector<Rows> arrays;
    std::vector<std::string> errors;
    Rows all() const {
      Rows out;
      for (const Rows& rows : arrays) out.insert(out.end(), rows.begin(), rows.end());
      return out;
    }
  };
  // A stream that cannot be created is reported as a single error, in the same form as an error
  // item, so callers need not tell the two apart.
  Drained drain(ScanBuilder builder) {
    Drained drained;
    TarnelResult<ScanItemStream> stream = std::move(builder).into_stream();
    if (!stream.ok()) {
      drained.errors.push_back(stream.error().to_string());
      return drained;
    }
    for (;;) {
      TarnelResult<std::optional<ArrayRef>> item = block_on(runtime.handle(), stream->next());
      if (!item.ok()) {
        drained.errors.push_back(item.error().to_string());
        // An error item does not end the stream; only an empty optional does. Reading on is what
        // lets tests see the items after a failure.
        continue;
      }
      if (!item->has_value()) return drained;
      drained.arrays.push_back(values_of(**item));
    }
  }
  // The values of tasks run one after another, in their order.
  Rows run_tasks(std::vector<ScanTask> tasks) {
    Rows out;
    for (ScanTask& task : tasks) {
      TarnelResult<std::optional<ArrayRef>> item = block_on(runtime.handle(), std::move(task));
      EXPECT_TRUE(item.ok()) << item.error();
      // A task may finish without an array, which adds no rows and is not a failure.
      if (item.ok() && item->has_value()) {
        const Rows values = values_of(**item);
        out.insert(out.end(), values.begin(), values.end());
      }
    }
    return out;
  }
};

// The half-open range start to end, empty when both are equal. The end must not be below the
// start, as the unsigned difference would wrap to a huge size.
Rows numbers(uint64_t start, uint64_t end) {
  Rows out(end - start);
  std::iota(out.begin(), out.end(), start);
  return out;
}

// Splits as long as a task's first run may be, of which the selection
// keeps the first rows, enough for a task each: each split is then a task.
constexpr uint64_t kLongSplit = kMaxSplitRows;
Selection heads_of_splits(uint64_t splits) {
  std::vector<RowRange> heads;
  for (uint64_t split = 0; split < splits; ++split) {
    heads.push_back({split * kLongSplit, split * kLongSplit + kSelectedRowsPerSplit});
  }
  return Selection::include_ranges(std::move(heads));
}
// The rows that heads_of_splits selects. The step is tested on the row number and not on the place
// within the split, so a step of 3 matches what the reader's filter keeps.
Rows heads_rows(uint64_t splits, uint64_t step = 1) {
  Rows rows;
  for (uint64_t split = 0; split < splits; ++split) {
    for (uint64_t row = 0; row < kSelectedRowsPerSplit; ++row) {
      if ((split * kLongSplit + row) % step == 0) rows.push_back(split * kLongSplit + row);
    }
  }
  return rows;
}

// The reader ignores the expression, so only the presence of a filter matters. Row 0 is kept
// although it is not greater than 0, because it is a multiple of 3.
Expression any_filter() { return gt_expr(root(), lit(Scalar::primitive<uint64_t>(0, Nullability::NonNullable))); }

TEST(ScanBuilder, ARowRangeAndAnOffsetGiveThePlainScanSliced) {
  struct Case {
    const char* name;
    std::optional<RowRange> range;
    uint64_t row_offset;
    Rows rows;  // of the plain scan
  };
  const Case cases[] = {
      {"every row", std::nullopt, 0, numbers(0, 1'000)},
      {"across splits", RowRange{150, 420}, 0, numbers(150, 420)},
      {"the last row", RowRange{999, 1'000}, 0, {999}},
      {"on split points", RowRange{100, 300}, 7, numbers(100, 300)},
      {"an empty range", RowRange{10, 10}, 0, {}},
      {"an offset", RowRange{0, 50}, 1'000'000, numbers(0, 50)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScanFixture f;
    ScanBuilder values = f.builder();
    ScanBuilder numbered = f.builder();
    // The offset shifts the numbers that row_idx() reports, not which rows are read: rows 100 to
    // 299 with an offset of 7 are numbered 107 to 306, while their values stay 100 to 299.
    numbered.with_projection(row_idx()).with_row_offset(c.row_offset);
    if (c.range) {
      values.with_row_range(*c.range);
      numbered.with_row_range(*c.range);
    }
    const ScanFixture::Drained drained = f.drain(std::move(values));
    EXPECT_TRUE(drained.errors.empty());
    EXPECT_EQ(drained.all(), c.rows);
    Rows expected_numbers = c.rows;
    for (uint64_t& row : expected_numbers) row += c.row_offset;
    EXPECT_EQ(f.drain(std::move(numbered)).all(), expected_numbers);
  }
}

TEST(ScanBuilder, ALimitKeepsTheFirstSelectedRowsAndBuildsNoTaskPastThem) {
  struct Case {
    uint64_t limit;
    Rows rows;
    size_t tasks;
  };
  // Every other row of the first 600, in splits of 200: enough rows in each
  // for a task of its own.
  Rows even;
  for (uint64_t row = 0; row < 600; row += 2) even.push_back(row);
  // Each split of 200 holds 100 selected rows. A limit of 100 is met by the first split alone, and
  // 101 needs a second task. The limit of 5'000 exceeds the 300 selected rows and gives three
  // tasks, since the splits from row 600 on keep none.
  const Case cases[] = {
      {0, {}, 0},
      {3, {0, 2, 4}, 1},
      {100, Rows(even.begin(), even.begin() + 100), 1},
      {101, Rows(even.begin(), even.begin() + 101), 2},
      {5'000, even, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    ScanFixture f(1'000, 200);
    ScanBuilder builder = f.builder();
    builder.with_selection(Selection::include_indices(even)).with_row_range({0, 1'000}).with_limit(c.limit);
    TarnelResult<RepeatedScan> scan = std::move(builder).prepare();
    ASSERT_TRUE(scan.ok()) << scan.error();
    TarnelResult<std::vector<ScanTask>> tasks = scan->execute();
    ASSERT_TRUE(tasks.ok()) << tasks.error();
    EXPECT_EQ(tasks->size(), c.tasks);
    EXPECT_EQ(f.run_tasks(std::move(*tasks)), c.rows);
  }
}

// A layout's row count is a file's claim: a scan over more rows than memory
// holds the splits of is an error when it is prepared, not a stop.
TEST(ScanBuilder, RowsBeyondWhatTheSplitsCanHoldAreAnError) {
  constexpr uint64_t kClaimed = uint64_t{1} << 62;
  // With a split as long as the whole layout, the reader reports one point only. The huge number
  // of splits therefore has to come from the scan's own cutting into shorter ones, and that is
  // where the error must arise.
  ScanFixture f(kClaimed, kClaimed);
  TarnelResult<RepeatedScan> scan = f.builder().prepare();
  ASSERT_FALSE(scan.ok());
  EXPECT_NE(scan.error().to_string().find("memory allocation of"), std::string::npos) << scan.error();
}

TEST(ScanBuilder, AFilterTogetherWithALimitIsRefused) {
  ScanFixture f;
  const std::string refused = "Tarnel doesn't support scans with both a filter and a limit";
  ScanBuilder prepared = f.builder();
  prepared.with_filter(any_filter()).with_limit(3);
  TarnelResult<RepeatedScan> scan = std::move(prepared).prepare();
  ASSERT_FALSE(scan.ok());
  EXPECT_NE(scan.error().to_string().find(refused), std::string::npos) << scan.error();

  // From a stream: its only item, and no split is read.
  ScanBuilder streamed = f.builder();
  streamed.with_filter(any_filter()).with_limit(3);
  const ScanFixture::Drained drained = f.drain(std::move(streamed));
  // ASSERT rather than EXPECT, because front() on an empty list is undefined.
  ASSERT_EQ(drained.errors.size(), 1u);
  EXPECT_NE(drained.errors.front().find(refused), std::string::npos) << drained.errors.front();
  EXPECT_TRUE(drained.arrays.empty());
  EXPECT_TRUE(f.reader->projected().empty());
}

TEST(ScanBuilder, UnorderedOutputYieldsTheSameRowsAsOrdered) {
  constexpr uint64_t kSplits = 8;
  for (const bool filtered : {false, true}) {
    SCOPED_TRACE(filtered ? "filtered" : "plain");
    ScanFixture f(kSplits * kLongSplit, kLongSplit);
    f.reader->slow_split = 0;  // the first split finishes last
    ScanBuilder ordered = f.builder();
    ScanBuilder unordered = f.builder();
    ordered.with_selection(heads_of_splits(kSplits));
    unordered.with_selection(heads_of_splits(kSplits)).with_ordered(false);
    if (filtered) {
      ordered.with_filter(any_filter());
      unordered.with_filter(any_filter());
    }
    const Rows in_order = f.drain(std::move(ordered)).all();
    // The filter keeps multiples of 3, hence the step.
    const Rows expected = heads_rows(kSplits, filtered ? 3 : 1);
    EXPECT_EQ(in_order, expected);  // split order, whatever finished first
    Rows any_order = f.drain(std::move(unordered)).all();
    // Sorting removes the only permitted difference. The comparison still catches a row that is
    // lost or handed out twice.
    std::sort(any_order.begin(), any_order.end());
    EXPECT_EQ(any_order, expected);
  }
}

TEST(ScanBuilder, AtMostConcurrencyTimesProcessorsTasksAreInFlight) {
  for (const bool ordered : {true, false}) {
    SCOPED_TRACE(ordered ? "ordered" : "unordered");
    // Four times as many splits as may run together, so that a scan ignoring the bound would
    // exceed it. With 8 processors there are 32 splits, of which at most 8 may be paused at once.
    const uint64_t splits = 4 * processor_count();
    ScanFixture f(splits * kLongSplit, kLongSplit);
    f.reader->every_split_slow = true;
    ScanBuilder builder = f.builder();
    builder.with_selection(heads_of_splits(splits)).with_concurrency(1).with_ordered(ordered);
    EXPECT_EQ(f.drain(std::move(builder)).all().size(), splits * kSelectedRowsPerSplit);
    // An upper bound only: how many projections really overlap depends on timing.
    EXPECT_LE(f.reader->most_paused_at_once(), static_cast<int>(processor_count()));
  }
}

// A split that fails, or whose work throws, is one error item each. The
// splits are as long as a task's first run may be, so each is a task.
TEST(ScanBuilder, ASplitsErrorIsOneItemAndTheStreamGoesOn) {
  constexpr uint64_t kSplit = kMaxSplitRows;
  for (const bool ordered : {true, false}) {
    SCOPED_TRACE(ordered ? "ordered" : "unordered");
    ScanFixture f(5 * kSplit, kSplit);
    // Of the five splits, the second fails and the fourth throws, so that good splits lie before,
    // between and after the errors.
    f.reader->failing_split = kSplit;
    f.reader->throwing_split = 3 * kSplit;
    ScanBuilder builder = f.builder();
    builder.with_ordered(ordered);
    ScanFixture::Drained drained = f.drain(std::move(builder));
    ASSERT_EQ(drained.errors.size(), 2u);
    // Sorting makes the check independent of arrival order. The checks below expect the throw
    // first, although by these words alone "split failed" would sort ahead of "split threw", so
    // they depend on the text in front of them.
    std::sort(drained.errors.begin(), drained.errors.end());
    EXPECT_NE(drained.errors[0].find("split threw"), std::string::npos) << drained.errors[0];
    EXPECT_NE(drained.errors[1].find("split failed"), std::string::npos) << drained.errors[1];
    Rows rows = drained.all();
    std::sort(rows.begin(), rows.end());
    Rows expected = numbers(0, kSplit);
    for (const Rows& part : {numbers(2 * kSplit, 3 * kSplit), numbers(4 * kSplit, 5 * kSplit)}) {
      expected.insert(expected.end(), part.begin(), part.end());
    }
    EXPECT_EQ(rows, expected);
  }
}

// The array stream is the item stream's execution: the same arrays in row
// order, a split's error as an item, the projection's type.
TEST(ScanBuilder, TheArrayStreamHandsOutTheScansArraysInRowOrder) {
  constexpr uint64_t kSplit = kMaxSplitRows;
  ScanFixture f(4 * kSplit, kSplit);
  f.reader->failing_split = kSplit;
  TarnelResult<ArrayStreamPtr> stream = f.builder().into_array_stream();
  ASSERT_TRUE(stream.ok()) << stream.error();
  // The type is known before the first item is read.
  EXPECT_EQ((*stream)->dtype(), DType::primitive(PType::U64, Nullability::NonNullable));
  Rows rows;
  std::vector<std::string> errors;
  // The nesting is the reverse of the item stream's: here the optional is outside and marks the
  // end, and the result inside it carries a split's error.
  while (std::optional<TarnelResult<ArrayRef>> item = block_on(f.runtime.handle(), (*stream)->next())) {
    if (!item->ok()) {
      errors.push_back(item->error().to_string());
      continue;
    }
    const Rows values = f.values_of(**item);
    rows.insert(rows.end(), values.begin(), values.end());
  }
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("split failed"), std::string::npos) << errors[0];
  Rows expected = numbers(0, kSplit);
  const Rows after = numbers(2 * kSplit, 4 * kSplit);
  expected.insert(expected.end(), after.begin(), after.end());
  // Compared without sorting, since row order is part of what this stream promises.
  EXPECT_EQ(rows, expected);

  ScanBuilder misfit = f.builder();
  // The rows are plain numbers without fields, so this projection has no type, and the failure
  // comes from creating the stream rather than from an item.
  misfit.with_projection(get_item("missing", root()));
  EXPECT_FALSE(std::move(misfit).into_array_stream().ok());
}

// A selection that keeps a row or two of each split still has an item, and
// a task, per split that keeps rows: a scan's items are its splits'.
TEST(ScanBuilder, ASparseSelectionHasAnItemPerSplitThatKeepsRows) {
  ScanFixture f;
  std::vector<RowRange> picked;
  std::vector<Rows> per_split;
  for (uint64_t split = 0; split < 10; ++split) {
    if (split == 4) continue;  // none of its rows: no item
    // Rows 7 and 8 of the split, so split 1 yields {107, 108}. Nine of the ten splits keep rows.
    picked.push_back({split * 100 + 7, split * 100 + 9});
    per_split.push_back({split * 100 + 7, split * 100 + 8});
  }
  ScanBuilder streamed = f.builder();
  streamed.with_selection(Selection::include_ranges(picked));
  const ScanFixture::Drained drained = f.drain(std::move(streamed));
  EXPECT_TRUE(drained.errors.empty());
  // Compares item by item. Joining the rows with all() would not notice two splits merged into one
  // array.
  EXPECT_EQ(drained.arrays, per_split);

  ScanBuilder prepared = f.builder();
  prepared.with_selection(Selection::include_ranges(picked));
  TarnelResult<RepeatedScan> scan = std::move(prepared).prepare();
  ASSERT_TRUE(scan.ok()) << scan.error();
  TarnelResult<std::vector<ScanTask>> tasks = scan->execute();
  ASSERT_TRUE(tasks.ok()) << tasks.error();
  EXPECT_EQ(tasks->size(), per_split.size());
  EXPECT_EQ(f.run_tasks(std::move(*tasks)), drained.all());
}

TEST(ScanBuilder, APreparedScanRunsAgainOverFurtherRanges) {
  ScanFixture f;
  ScanBuilder builder = f.builder();
  builder.with_row_range({100, 900}).with_filter(any_filter());
  TarnelResult<RepeatedScan> scan = std::move(builder).prepare();
  ASSERT_TRUE(scan.ok()) << scan.error();
  // The multiples of 3 in a range, computed as the reader's filter does: 100 to 900 starts at 102,
  // and 250 to 600 at 252.
  const auto thirds = [](uint64_t start, uint64_t end) {
    Rows out;
    for (uint64_t row = (start + 2) / 3 * 3; row < end; row += 3) out.push_back(row);
    return out;
  };
  struct Case {
    std::optional<RowRange> extra;
    Rows rows;
  };
  // The extra range is intersected with the scan's own 100 to 900: {850, 2'000} leaves 850 to 900,
  // and {900, 1'000} leaves nothing because ranges are half-open. The reversed {500, 400} counts
  // as empty, not as an error.
  const Case cases[] = {
      {std::nullopt, thirds(100, 900)},
      {RowRange{0, 250}, thirds(100, 250)},  // within the scan's own range
      {RowRange{250, 600}, thirds(250, 600)},
      {RowRange{850, 2'000}, thirds(850, 900)},
      {RowRange{900, 1'000}, {}},
      {RowRange{500, 400}, {}},
  };
  for (const Case& c : cases) {
    // One prepared scan serves all the cases, so running its tasks must not use it up.
    TarnelResult<std::vector<ScanTask>> tasks = scan->execute(c.extra);
    ASSERT_TRUE(tasks.ok()) << tasks.error();
    EXPECT_EQ(f.run_tasks(std::move(*tasks)), c.rows);
  }
}

// Clusters of enough rows each to stand alone; those of fewer rows are
// joined as any sparse splits are.
TEST(ScanBuilder, ListedRowsInFarApartClustersAreReadAsTheClustersOnly) {
  ScanFixture f(200'000, 10'000);
  // The list has to be ascending, so this cluster must end before row 3'000, which follows it.
  Rows listed = numbers(5, 5 + kSelectedRowsPerSplit);
  listed.push_back(3'000);
  const Rows later = numbers(120'000, 120'000 + kSelectedRowsPerSplit);
  listed.insert(listed.end(), later.begin(), later.end());
  ScanBuilder prepared = f.builder();
  prepared.with_selection(Selection::include_indices(listed));
  TarnelResult<RepeatedScan> scan = std::move(prepared).prepare();
  ASSERT_TRUE(scan.ok()) << scan.error();
  const ScanExecution execution = scan->execution();
  std::vector<RowRange> splits;
  for (size_t i = 0; i < execution.split_count(); ++i) splits.push_back(execution.split(i));
  // The lone row 3'000 is joined to the cluster before it, giving an end of 3'001. The splits
  // begin and end at listed rows, not at the layout's multiples of 10'000, and the gap up to
  // 120'000 is in neither.
  EXPECT_EQ(splits, (std::vector<RowRange>{{5, 3'001}, {120'000, 120'000 + kSelectedRowsPerSplit}}));

  ScanBuilder streamed = f.builder();
  streamed.with_selection(Selection::include_indices(listed));
  const ScanFixture::Drained drained = f.drain(std::move(streamed));
  EXPECT_TRUE(drained.errors.empty());
  EXPECT_EQ(drained.all(), listed);
}

TEST(ScanBuilder, SplitsAreCutWithinTheEffectiveRange) {
  struct Case {
    const char* name;
    Splits splits;
    std::optional<RowRange> bounds;
    std::vector<RowRange> ranges;
  };
  // Without bounds, neighbouring points pair up, so a single point gives no range. Bounds become
  // the outer ends: points 0, 8, 16 within 5 to 10 leave 8 and give {5, 8} and {8, 10}. A point
  // equal to the start is kept beside it, which yields the empty {50, 50}. Clusters are
  // intersected with the bounds, and those that merely touch them are dropped.
  const Case cases[] = {
      {"points without bounds", PointSplits{{0, 100, 200}}, std::nullopt, {{0, 100}, {100, 200}}},
      {"a point at the start", PointSplits{{50, 100, 150}}, RowRange{50, 150}, {{50, 50}, {50, 100}, {100, 150}}},
      {"bounds inside the points", PointSplits{{0, 8, 16}}, RowRange{5, 10}, {{5, 8}, {8, 10}}},
      {"a single point", PointSplits{{10}}, std::nullopt, {}},
      {"clusters clipped", ClusterSplits{{{0, 10}, {20, 30}}}, RowRange{5, 25}, {{5, 10}, {20, 25}}},
      {"clusters outside", ClusterSplits{{{0, 10}, {20, 30}}}, RowRange{10, 20}, {}},
      {"clusters without bounds", ClusterSplits{{{0, 10}, {20, 30}}}, std::nullopt, {{0, 10}, {20, 30}}},
  };
  for (const Case& c : cases) EXPECT_EQ(split_ranges(c.splits, c.bounds), c.ranges) << c.name;
}

TEST(ScanBuilderDeathTest, AConcurrencyOfZeroIsAProgrammingError) {
  ScanBuilder builder(TarnelSession::empty(), make_ref<NumbersReader>(10, 10));
  // The statement runs in a child process, whose error output must match "concurrency". No scan is
  // run, so an empty session is enough.
  EXPECT_DEATH(builder.with_concurrency(0), "concurrency");
}

// Each later map applies to what the earlier ones made; the registry is held
// only until the scan is prepared.
TEST(ScanBuilder, MapsComposeInTheOrderGivenAndTheRegistryGoesAtPrepare) {
  ScanFixture f(300, 100);
  auto map_values = [&f](uint64_t (*fn)(uint64_t)) {
    // fn is captured by value because it is a parameter of the outer lambda and ends when that
    // returns. The fixture is captured by reference and must outlive every scan that uses the map.
    return [&f, fn](ArrayRef array) -> TarnelResult<ArrayRef> {
      Rows values = f.values_of(array);
      for (uint64_t& value : values) value = fn(value);
      return PrimitiveArray::from_values(std::span<const uint64_t>(values), Validity::non_nullable()).into_array();
    };
  };
  auto doubled = map_values([](uint64_t x) { return 2 * x; });
  auto plus_one = map_values([](uint64_t x) { return x + 1; });

  std::shared_ptr<MetricsRegistry> registry = std::make_shared<DefaultMetricsRegistry>();
  // Watches the registry without owning it. Once the shared pointer is moved into the builder,
  // expiry shows that nothing holds it any more.
  const std::weak_ptr<MetricsRegistry> held = registry;
  ScanBuilder builder = f.builder();
  builder.with_metrics_registry(std::move(registry)).with_map(doubled).with_map(plus_one);
  EXPECT_FALSE(held.expired());
  TarnelResult<RepeatedScan> scan = std::move(builder).prepare();
  ASSERT_TRUE(scan.ok()) << scan.error();
  // The prepared scan is still alive here, so it must not have kept the registry.
  EXPECT_TRUE(held.expired());
  TarnelResult<std::vector<ScanTask>> tasks = scan->execute();
  ASSERT_TRUE(tasks.ok()) << tasks.error();
  Rows expected = numbers(0, 300);
  for (uint64_t& value : expected) value = 2 * value + 1;
  EXPECT_EQ(f.run_tasks(std::move(*tasks)), expected);

  ScanBuilder streamed = f.builder();
  streamed.with_map(plus_one).with_map(doubled);
  // The expected values already hold 2x + 1, and one more makes 2x + 2 = (x + 1) * 2. For x = 5
  // the first order gives 11 and this one 12.
  for (uint64_t& value : expected) value += 1;  // (x + 1) * 2
  EXPECT_EQ(f.drain(std::move(streamed)).all(), expected);
}

}  // namespace
}  // namespace tarnel
