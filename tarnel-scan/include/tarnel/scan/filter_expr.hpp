#pragma once
// A scan's filter split into its top-level conjuncts, with the order in which
// tasks evaluate them. Each conjunct's observed selectivities go into a
// quantile sketch; its estimate is a low quantile (0.1) of them, so a conjunct
// that often keeps few rows runs early even if it sometimes keeps many.
// Conjuncts not yet observed estimate 0 and run first, so each gets measured.
//
// Conjuncts that read the same single field of a struct and hold no dynamic
// comparison are one conjunct (`conjuncts_by_field`): a range `a <= $.x AND
// $.x <= b` is then pruned and filtered in one pass over the column's
// statistics and values, not two.
//
// Shared by every task of one scan execution. Each sketch and the order have
// their own read/write lock and no call holds two at once: a report that
// leaves the order sorted only reads it.

#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <vector>

#include <tarnel/array/expr/expression.hpp>
#include <tarnel/array/scalar_fn/fns/dynamic/dynamic.hpp>
#include <tarnel/metrics/ddsketch.hpp>
#include <tarnel/utils/ref.hpp>

namespace tarnel {

class FilterExpr : public RefCounted {
 public:
  static constexpr double kSelectivityQuantile = 0.1;

  explicit FilterExpr(const Expression& filter);
  explicit FilterExpr(std::vector<Expression> conjuncts);

  const std::vector<Expression>& conjuncts() const { return conjuncts_; }
  size_t size() const { return conjuncts_.size(); }
  // The dynamic comparisons of conjunct `index`; null when it has none.
  const std::shared_ptr<DynamicExprUpdates>& dynamic_updates(size_t index) const;

  // The first conjunct, in the current order, whose flag in `remaining` is set.
  std::optional<size_t> next_conjunct(const std::vector<bool>& remaining) const;
  // Records that conjunct `index` kept `selectivity` (0 to 1) of the split's
  // rows, and re-sorts the order when the estimates no longer ascend.
  void report_selectivity(size_t index, double selectivity);

  // Every conjunct's current estimate, by conjunct index.
  std::vector<double> estimates() const;
  std::vector<size_t> ordering() const;

 private:
  struct Observed {
    mutable std::shared_mutex lock;
    DDSketch sketch{DDSketch::Config{.relative_accuracy = 0.01, .max_bins = 2048, .min_value = 1e-9}};
  };

  void log_reordering(const std::vector<double>& estimates) const;

  std::vector<Expression> conjuncts_;
  std::vector<std::shared_ptr<DynamicExprUpdates>> dynamic_updates_;
  std::unique_ptr<Observed[]> observed_;
  mutable std::shared_mutex ordering_lock_;
  std::vector<size_t> ordering_;
};

// The top-level conjuncts of `filter` over `scope`, those that read the same
// one field of a struct (and no dynamic value) joined by And, each group
// where its first member was and ordered by hash (then text), so the same
// conjuncts in any order make the same expressions.
std::vector<Expression> conjuncts_by_field(const Expression& filter, const DType& scope);

}  // namespace tarnel
