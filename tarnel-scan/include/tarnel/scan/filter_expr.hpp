#pragma once
// A scan's filter split into its top-level conjuncts, with the order in which
// tasks evaluate them: the conjunct that has kept the smallest share of rows
// so far goes first, so later conjuncts see fewer rows. Shared by every task
// of one scan; reports from concurrent tasks are merged under a lock.

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include <tarnel/array/expr/expression.hpp>
#include <tarnel/utils/ref.hpp>

namespace tarnel {

class FilterExpr : public RefCounted {
 public:
  explicit FilterExpr(const Expression& filter);

  const std::vector<Expression>& conjuncts() const { return conjuncts_; }
  size_t size() const { return conjuncts_.size(); }

  // The first conjunct, in the current order, whose bit in `remaining` is set.
  std::optional<size_t> next_conjunct(const std::vector<bool>& remaining) const;
  // Records that conjunct `index` kept `selectivity` (0 to 1) of the rows it saw.
  void report_selectivity(size_t index, double selectivity);

 private:
  struct Observed {
    double sum = 0;
    uint64_t count = 0;
    // Unobserved conjuncts keep their place in the expression's order.
    double mean(size_t index) const { return count == 0 ? 0.5 + 1e-9 * static_cast<double>(index) : sum / count; }
  };
  std::vector<Expression> conjuncts_;
  mutable std::mutex lock_;
  std::vector<Observed> observed_;
};

}  // namespace tarnel
