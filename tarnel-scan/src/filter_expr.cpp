#include "tarnel/scan/filter_expr.hpp"

#include <tarnel/array/expr/conjuncts.hpp>

namespace tarnel {

FilterExpr::FilterExpr(const Expression& filter)
    : conjuncts_(extract_conjuncts(filter)), observed_(conjuncts_.size()) {}

std::optional<size_t> FilterExpr::next_conjunct(const std::vector<bool>& remaining) const {
  std::lock_guard guard(lock_);
  std::optional<size_t> best;
  for (size_t i = 0; i < conjuncts_.size(); ++i) {
    if (!remaining[i]) continue;
    if (!best || observed_[i].mean(i) < observed_[*best].mean(*best)) best = i;
  }
  return best;
}

void FilterExpr::report_selectivity(size_t index, double selectivity) {
  std::lock_guard guard(lock_);
  observed_[index].sum += selectivity;
  observed_[index].count += 1;
}

}  // namespace tarnel
