/*
 * Keeps the conjuncts of a filter in an order that adapts while a scan runs. Each reported
 * selectivity goes into its conjunct's sketch, and the conjuncts are re-sorted so that the lowest
 * estimate is tried first; next_conjunct then picks from that order. The conjuncts themselves are
 * fixed at construction, so only the sketches, with a lock each, and the ordering, with its own
 * lock, change between threads. No thread holds a sketch's lock and the ordering's at once.
 */
#include "tarnel/scan/filter_expr.hpp"

#include <algorithm>
#include <mutex>
#include <numeric>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <tarnel/array/expr/conjuncts.hpp>
#include <tarnel/array/expr/referenced_fields.hpp>
#include <tarnel/error/error.hpp>
#include <tarnel/error/stop.hpp>

namespace tarnel {

namespace {

// The one top-level field `conjunct` reads over `scope`, when it reads one
// and compares with no dynamic value.
std::optional<FieldName> only_field(const Expression& conjunct, const DType& scope) {
  // Joined with static comparisons, a dynamic one would have them pruned again each time its
  // version rises.
  if (DynamicExprUpdates::new_(conjunct)) return std::nullopt;
  TarnelResult<FieldPathSet> paths = referenced_field_paths(conjunct, scope);
  if (!paths.ok()) return std::nullopt;
  std::optional<FieldName> field;
  for (const FieldPath& path : *paths) {
    // Only the first step counts, so a.b and a.c are both field a; a root path reads the whole
    // value and belongs to no one field.
    if (path.is_root() || !path.steps().front().is_name()) return std::nullopt;
    const FieldName& name = *path.steps().front().name();
    if (field && *field != name) return std::nullopt;
    field = name;
  }
  return field;
}

}  // namespace

// Groups keep the order in which their fields first appear: `a > 1 AND b = 2 AND a < 9` gives two
// conjuncts, the joined pair on a and then the one on b.
std::vector<Expression> conjuncts_by_field(const Expression& filter, const DType& scope) {
  std::vector<Expression> conjuncts = extract_conjuncts(filter);
  if (conjuncts.size() < 2 || !scope.is_struct()) return conjuncts;
  std::vector<std::pair<std::optional<FieldName>, std::vector<Expression>>> groups;
  for (Expression& conjunct : conjuncts) {
    std::optional<FieldName> field = only_field(conjunct, scope);
    // Two empty optionals compare equal, so without the test of `field` all conjuncts that have no
    // single field would fall into one group.
    auto same = std::find_if(groups.begin(), groups.end(), [&](const auto& group) { return field && group.first == field; });
    if (same == groups.end()) {
      groups.emplace_back(std::move(field), std::vector<Expression>{std::move(conjunct)});
    } else {
      same->second.push_back(std::move(conjunct));
    }
  }
  std::vector<Expression> joined;
  joined.reserve(groups.size());
  for (auto& [field, members] : groups) {
    if (members.size() > 1) {
      // By hash, the texts only between equal hashes: a conjunct's text may
      // name every member of a long IN list, and each file's scan sorts.
      std::vector<std::pair<size_t, Expression>> keyed;
      keyed.reserve(members.size());
      // std::move is only a cast here: the pair takes the member after the hash argument has been
      // computed.
      for (Expression& member : members) keyed.emplace_back(ExpressionHash{}(member), std::move(member));
      // Sorting makes the joined conjunct independent of how the filter was written: `a > 1 AND a
      // < 9` and `a < 9 AND a > 1` give the same expression.
      std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        if (a.first != b.first) return a.first < b.first;
        return !(a.second == b.second) && a.second.to_string() < b.second.to_string();
      });
      for (size_t i = 0; i < keyed.size(); ++i) members[i] = std::move(keyed[i].second);
    }
    joined.push_back(*and_collect(std::move(members)));
  }
  return joined;
}

FilterExpr::FilterExpr(const Expression& filter) : FilterExpr(extract_conjuncts(filter)) {}

// The parameter is moved from first, so the sizes come from the member; conjuncts_ must stay
// declared before observed_ and ordering_.
FilterExpr::FilterExpr(std::vector<Expression> conjuncts)
    : conjuncts_(std::move(conjuncts)),
      observed_(std::make_unique<Observed[]>(conjuncts_.size())),
      ordering_(conjuncts_.size()) {
  dynamic_updates_.reserve(conjuncts_.size());
  for (const Expression& conjunct : conjuncts_) dynamic_updates_.push_back(DynamicExprUpdates::new_(conjunct));
  std::iota(ordering_.begin(), ordering_.end(), size_t{0});
}

const std::shared_ptr<DynamicExprUpdates>& FilterExpr::dynamic_updates(size_t index) const {
  if (index >= dynamic_updates_.size()) tarnel_stop(fmt::format("conjunct index {} out of range", index));
  return dynamic_updates_[index];
}

// Reads the order afresh on each call, so it may change between two conjuncts of one split; the
// caller's flags keep any from running twice. With ordering {2, 0, 1} and remaining {true, true,
// false} the answer is 0.
std::optional<size_t> FilterExpr::next_conjunct(const std::vector<bool>& remaining) const {
  std::shared_lock guard(ordering_lock_);
  for (size_t index : ordering_) {
    if (index >= remaining.size()) tarnel_stop("index out of bounds");
    if (remaining[index]) return index;
  }
  return std::nullopt;
}

// Locks one sketch at a time, so the estimates need not all be of the same moment.
std::vector<double> FilterExpr::estimates() const {
  std::vector<double> out(conjuncts_.size());
  for (size_t i = 0; i < out.size(); ++i) {
    std::shared_lock guard(observed_[i].lock);
    TarnelResult<std::optional<double>> q = observed_[i].sketch.quantile(kSelectivityQuantile);
    if (!q.ok()) tarnel_stop(fmt::format("quantile out of range: {}", q.error().to_string()));
    // Without a quantile a conjunct counts as 0.0, the lowest estimate, and so sorts to the front.
    out[i] = q->value_or(0.0);
  }
  return out;
}

std::vector<size_t> FilterExpr::ordering() const {
  std::shared_lock guard(ordering_lock_);
  return ordering_;
}

void FilterExpr::report_selectivity(size_t index, double selectivity) {
  // Written as a negation so that NaN, which fails every comparison, is refused too.
  if (!(selectivity >= 0.0 && selectivity <= 1.0)) {
    tarnel_panic(TarnelError::other(fmt::format("selectivity {} must be in the range [0.0, 1.0]", selectivity)));
  }
  if (index >= conjuncts_.size()) tarnel_stop(fmt::format("conjunct index {} out of range", index));
  {
    // Must be released before estimates(), which locks the same sketch again.
    std::unique_lock guard(observed_[index].lock);
    observed_[index].sketch.add(selectivity);
  }
  if (conjuncts_.size() == 1) return;  // one conjunct has one order
  const std::vector<double> estimate = estimates();
  const auto by_estimate = [&](size_t a, size_t b) { return estimate[a] < estimate[b]; };
  {
    // Checked under the shared lock first, so a report that changes nothing does not hold up
    // next_conjunct.
    std::shared_lock guard(ordering_lock_);
    if (std::is_sorted(ordering_.begin(), ordering_.end(), by_estimate)) return;
  }
  std::unique_lock guard(ordering_lock_);
  // Few conjuncts: a stable sort keeps equal estimates in their previous order.
  std::stable_sort(ordering_.begin(), ordering_.end(), by_estimate);
  log_reordering(estimate);
}

// Reads ordering_ without locking: the caller holds the ordering lock already.
void FilterExpr::log_reordering(const std::vector<double>& estimate) const {
  if (!spdlog::should_log(spdlog::level::trace)) return;
  std::string list;
  for (size_t index : ordering_) {
    if (!list.empty()) list += ", ";
    list += fmt::format("({}) => {}", conjuncts_[index], estimate[index]);
  }
  spdlog::trace("tarnel_layout::scan::filter: Reordered conjuncts based on new selectivity {}", list);
}

}  // namespace tarnel
