/*
 * Keeps rewrite rules in a registry keyed by scalar function and applies them to predicates.
 * falsify_with_stats checks that the predicate is boolean, then rewrite_with_stats fetches the
 * rules for the predicate's root function and joins their proofs with OR. Registration and lookup
 * share a reader-writer lock, but the rules run after it is released, on a list that is not
 * changed once published.
 */
#include "tarnel/array/stats/rewrite/stats_session.hpp"

#include <algorithm>
#include <mutex>

#include "tarnel/array/expr/conjuncts.hpp"
#include "tarnel/utils/debug_map.hpp"

namespace tarnel {

// The registry must exist before the call, since register_default_stats_rules writes into it
// through this session.
StatsSession::StatsSession() : registry_(std::make_shared<Registry>()) { register_default_stats_rules(*this); }

StatsSession::StatsSession(Empty) : registry_(std::make_shared<Registry>()) {}

StatsSession StatsSession::empty() { return StatsSession(Empty{}); }

// Const because only the shared registry changes, not the session's pointer to it.
void StatsSession::register_rule(StatsRewriteRule rule) const {
  const uint32_t key = rule.scalar_fn_id().key();
  std::unique_lock lock(registry_->mutex);
  // Copy, append, then swap in the new list: a reader still walking the old one through its shared
  // pointer sees neither a change nor a freed list.
  auto list = std::make_shared<RuleList>();
  if (auto it = registry_->rules.find(key); it != registry_->rules.end()) *list = *it->second;
  list->push_back(rule);
  registry_->rules[key] = std::move(list);
}

// A null pointer means that no rule is registered for this function.
std::shared_ptr<const StatsSession::RuleList> StatsSession::rules(Id scalar_fn_id) const {
  std::shared_lock lock(registry_->mutex);
  auto it = registry_->rules.find(scalar_fn_id.key());
  return it == registry_->rules.end() ? nullptr : it->second;
}

void StatsSession::fmt_debug(DebugWriter& w) const {
  // Sorted by function id so that the text does not depend on hashing.
  std::vector<std::pair<Id, std::shared_ptr<const RuleList>>> entries;
  {
    std::shared_lock lock(registry_->mutex);
    // front() is valid because register_rule appends a rule before it stores a list.
    for (const auto& [key, list] : registry_->rules) entries.emplace_back(list->front().scalar_fn_id(), list);
  }
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // The rules sit behind their lock, which shows as a record around them.
  w.record("StatsSession")
      .field_with("rewrite_rules",
                  [&](DebugWriter& lw) {
                    lw.record("RwLock")
                        .field_with("data",
                                    [&](DebugWriter& mw) {
                                      DebugMap map(mw);
                                      for (const auto& [id, rules] : entries) map.entry(id, *rules);
                                      map.finish();
                                    })
                        .finish();
                  })
      .finish();
}

void provide_stats_session(SessionAssembly& assembly) {
  assembly.provide(SessionPart::Stats, [](const TarnelSession& session) { session.with(StatsSession()); });
}

TarnelResult<void> check_stats_predicate(const DType& scope, const Expression& predicate) {
  TN_ASSIGN_OR_RETURN(DType dtype, predicate.return_dtype(scope));
  if (!dtype.is_boolean()) {
    return TarnelError::other(fmt::format("Stats rewrites require a boolean predicate, got {}", dtype));
  }
  return {};
}

// Looks at the root function of the predicate only; descending into children is up to the
// individual rules.
RewriteResult rewrite_with_stats(const Expression& predicate, const StatsRewriteCtx& ctx, StatsRewriteOp op) {
  const std::shared_ptr<const StatsSession::RuleList> rules =
      ctx.session.get_or_insert_default<StatsSession>()->rules(predicate.scalar_fn().id());
  if (!rules) return std::optional<Expression>();
  std::vector<Expression> found;
  for (const StatsRewriteRule& rule : *rules) {
    // The first rule to fail ends the rewrite, and proofs already found are dropped.
    TN_ASSIGN_OR_RETURN(std::optional<Expression> expr, rule.apply(op, predicate, ctx));
    if (expr) found.push_back(std::move(*expr));
  }
  // Each proof suffices by itself, so OR is the right join: one that holds is enough.
  return or_collect(std::move(found));
}

RewriteResult falsify_with_stats(const Expression& predicate, const DType& scope, const TarnelSession& session) {
  TN_TRY(check_stats_predicate(scope, predicate));
  const StatsRewriteCtx ctx{session, scope};
  return rewrite_with_stats(predicate, ctx, StatsRewriteOp::Falsify);
}

}  // namespace tarnel
