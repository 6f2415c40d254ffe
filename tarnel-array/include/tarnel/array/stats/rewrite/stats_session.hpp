#pragma once
// The statistics part of a session: per scalar function, the rewrite rules
// that turn its predicates into expressions over zone statistics, in
// registration order. Pruning asks `falsify_with_stats` for a predicate; the
// rules of And, Or and between recurse through it.

#include <memory>
#include <shared_mutex>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tarnel/array/stats/rewrite/stats_rewrite_rule.hpp"
#include "tarnel/session/session_assembly.hpp"

namespace tarnel {

class StatsSession {
 public:
  static constexpr std::string_view type_path = "tarnel_array::stats::session::StatsSession";
  using RuleList = std::vector<StatsRewriteRule>;

  // Holds the built-in rules.
  StatsSession();
  // No rules.
  static StatsSession empty();

  // Appends a rule to its function's list. Copies of the session share one
  // registry; a rewrite that already took a list keeps using it.
  void register_rule(StatsRewriteRule rule) const;
  // The rules of one function, in registration order (null when none).
  std::shared_ptr<const RuleList> rules(Id scalar_fn_id) const;

  // StatsSession { rewrite_rules: RwLock { data: {Id("tarnel.binary"): [..], ..} } }
  void fmt_debug(DebugWriter& w) const;

 private:
  struct Registry {
    mutable std::shared_mutex mutex;
    std::unordered_map<uint32_t, std::shared_ptr<const RuleList>> rules;
  };
  struct Empty {};
  explicit StatsSession(Empty);
  std::shared_ptr<Registry> registry_;
};

// The built-in rules of builtin_rules.hpp, in their fixed order.
void register_default_stats_rules(const StatsSession& session);

// Supplies the statistics part to a session assembly.
void provide_stats_session(SessionAssembly& assembly);

// The predicate's type over the scope must be Bool ("Stats rewrites require
// a boolean predicate, got {}").
TarnelResult<void> check_stats_predicate(const DType& scope, const Expression& predicate);

// Every rule of the predicate's own function, their answers joined with a
// balanced Or; none when no rule answers.
RewriteResult rewrite_with_stats(const Expression& predicate, const StatsRewriteCtx& ctx, StatsRewriteOp op);

// The entry point of pruning: an expression over zone statistics that is
// true only for zones where no row satisfies `predicate`; none when nothing
// can be proved.
RewriteResult falsify_with_stats(const Expression& predicate, const DType& scope, const TarnelSession& session);

}  // namespace tarnel
