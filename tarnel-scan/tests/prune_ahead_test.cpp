/*
 * Runs prune_ahead over a reader that records each pruning request, then checks the rows,
 * expression and mask of the requests and the thread they came from. The reader answers with lazy
 * mask futures, so a request and its answer are counted separately, both under one mutex. The test
 * thread builds the reader, calls prune_ahead and blocks in wait_for until both counts are
 * reached. It then sorts and compares, because the order of arrival is not part of what is
 * checked.
 */
#include "tarnel/scan/prune_ahead.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <tarnel/array/scalar_fn/fns/binary/binary.hpp>
#include <tarnel/array/scalar_fn/fns/literal/literal.hpp>
#include <tarnel/io/runtime.hpp>
#include <tarnel/io/session.hpp>

#include "tarnel/scan/tuning.hpp"

namespace tarnel {
namespace {

// What one pruning request asked about, and whether it was asked on the
// thread that called prune_ahead.
struct Asked {
  RowRange rows;
  std::string expression;
  bool all_rows = false;
  bool on_caller = false;
  friend bool operator==(const Asked&, const Asked&) = default;
};

// Records each pruning request and counts the answers awaited.
class RecordingReader final : public LayoutReader {
 public:
  RecordingReader(uint64_t rows, bool fails, TarnelSession session)
      : rows_(rows), fails_(fails), session_(std::move(session)) {}
  const std::string& name() const override { return name_; }
  const DType& dtype() const override { return dtype_; }
  uint64_t row_count() const override { return rows_; }
  TarnelResult<void> collect_splits(std::span<const FieldMask>, const SplitRange& range,
                                    std::vector<uint64_t>& splits) const override {
    splits.push_back(range.row_offset + range.end);
    return {};
  }
  TarnelResult<MaskFuture> evaluate_pruning(RowRange rows, const Expression& expression,
                                                  Mask mask) const override {
    {
      // The lock ends before notify_all so that the woken test thread can take the mutex at once.
      // The request is recorded ahead of the failure below, so a failing request counts too.
      const std::lock_guard lock(mutex_);
      asked_.push_back({rows, expression.to_string(), mask.all_true() && mask.len() == rows.len(),
                        std::this_thread::get_id() == caller_});
    }
    changed_.notify_all();
    if (fails_) return TarnelError::other("no statistics");
    // The length is read before the call because the order in which arguments are evaluated is
    // unspecified: mask could already be moved from when its length is asked for.
    const uint64_t len = mask.len();
    return MaskFuture::lazy(session_, len, answer(this, std::move(mask)));
  }
  TarnelResult<MaskFuture> evaluate_filter(RowRange, const Expression&, MaskFuture mask) const override {
    return mask;
  }
  TarnelResult<ArrayFuture> evaluate_projection(RowRange, const Expression&, MaskFuture) const override {
    return TarnelError::other("not read");
  }

  // The requests once there are `requests` of them, with `answers` answered.
  std::vector<Asked> wait_for(size_t requests, size_t answers) const {
    // The predicate is tested under the lock before sleeping, so requests that arrived earlier are
    // not missed. Surplus requests already recorded are returned as well and make the comparison
    // fail.
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return asked_.size() >= requests && answered_ >= answers; });
    return asked_;
  }

 private:
  static asio::awaitable<TarnelResult<Mask>> answer(const RecordingReader* self, Mask mask) {
    {
      const std::lock_guard lock(self->mutex_);
      ++self->answered_;
    }
    self->changed_.notify_all();
    co_return mask;
  }

  uint64_t rows_;
  bool fails_;
  TarnelSession session_;
  // Taken at construction, so the reader must be built on the thread that will call prune_ahead;
  // otherwise on_caller means nothing.
  std::thread::id caller_ = std::this_thread::get_id();
  std::string name_ = "recording";
  DType dtype_ = DType::primitive(PType::I64, Nullability::NonNullable);
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  mutable std::vector<Asked> asked_;
  mutable size_t answered_ = 0;
};

Expression above(int64_t value) { return gt_expr(root(), lit(Scalar::primitive<int64_t>(value, Nullability::NonNullable))); }
Expression below(int64_t value) { return lt_expr(root(), lit(Scalar::primitive<int64_t>(value, Nullability::NonNullable))); }

struct AheadCase {
  const char* name;
  uint64_t rows;
  Expression filter;
  // Written out by hand rather than derived from the filter, so that the splitting into conjuncts
  // is itself under test.
  std::vector<Expression> conjuncts;
  bool fails;
};

TEST(PruneAhead, AsksAboutTheFirstWindowUnderEachConjunctWithoutWaitingForTheAnswers) {
  const AheadCase cases[] = {
      {"one conjunct, rows beyond a window", 3 * kPruneWindowRows, above(5), {above(5)}, false},
      {"two conjuncts, fewer rows than a window", 1000, and_expr(above(5), below(9)), {above(5), below(9)}, false},
      {"requests that fail", 1000, and_expr(above(5), below(9)), {above(5), below(9)}, true},
  };
  Runtime runtime;
  const TarnelSession session = with_runtime(TarnelSession::empty(), runtime.handle());
  for (const AheadCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto reader = make_ref<RecordingReader>(c.rows, c.fails, session);
    prune_ahead(LayoutReaderRef(reader), c.filter, runtime.handle());

    // Each answer is awaited (then dropped): what readers learn on the way
    // is there for the scan.
    std::vector<Asked> asked = reader->wait_for(c.conjuncts.size(), c.fails ? 0 : c.conjuncts.size());
    // Three windows of rows are cut to {0, kPruneWindowRows}, while the 1000-row cases expect {0,
    // 1000}.
    const RowRange window{0, std::min(c.rows, kPruneWindowRows)};
    std::vector<Asked> expected;
    // The flags demand a mask that keeps the whole window and a request made off the calling
    // thread.
    for (const Expression& conjunct : c.conjuncts) expected.push_back({window, conjunct.to_string(), true, false});
    const auto by_expression = [](const Asked& a, const Asked& b) { return a.expression < b.expression; };
    std::sort(asked.begin(), asked.end(), by_expression);
    std::sort(expected.begin(), expected.end(), by_expression);
    EXPECT_EQ(asked, expected);
  }
}

}  // namespace
}  // namespace tarnel
