/*
 * Fills a session's rule registry with the built-in rewrite rules, one register_rule call per rule
 * class. Rules for the same scalar function pile up in one list in call order, which is also the
 * order in which rewrite_with_stats applies them. Nothing here checks for duplicates, so a second
 * call on the same session would add each rule again.
 */
#include "tarnel/array/stats/rewrite/builtin_rules.hpp"
#include "tarnel/array/stats/rewrite/stats_session.hpp"

namespace tarnel {

void register_default_stats_rules(const StatsSession& session) {
  session.register_rule(stats_rewrite_rule<BinaryNanCountStatsRewrite>());
  session.register_rule(stats_rewrite_rule<BinaryAllNonNanStatsRewrite>());
  session.register_rule(stats_rewrite_rule<BetweenStatsRewrite>());
  // The null-count rule proves both directions for IsNullFn; of the two after it, one only
  // falsifies and the other only verifies.
  session.register_rule(stats_rewrite_rule<IsNullNullCountStatsRewrite>());
  session.register_rule(stats_rewrite_rule<IsNullAllNonNullStatsRewrite>());
  session.register_rule(stats_rewrite_rule<IsNullAllNullStatsRewrite>());
  session.register_rule(stats_rewrite_rule<IsNotNullNullCountStatsRewrite>());
  session.register_rule(stats_rewrite_rule<IsNotNullAllNullStatsRewrite>());
  session.register_rule(stats_rewrite_rule<IsNotNullAllNonNullStatsRewrite>());
  session.register_rule(stats_rewrite_rule<LikeStatsRewrite>());
  session.register_rule(stats_rewrite_rule<ListContainsNanCountStatsRewrite>());
  session.register_rule(stats_rewrite_rule<ListContainsAllNonNanStatsRewrite>());
  session.register_rule(stats_rewrite_rule<DynamicComparisonNanCountStatsRewrite>());
  session.register_rule(stats_rewrite_rule<DynamicComparisonAllNonNanStatsRewrite>());
  session.register_rule(stats_rewrite_rule<IsInNanCountStatsRewrite>());
  session.register_rule(stats_rewrite_rule<IsInAllNonNanStatsRewrite>());
}

}  // namespace tarnel
