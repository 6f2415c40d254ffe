#pragma once
// The built-in statistics rewrite rules, registered by the default
// `StatsSession` in the order listed here.

#include "tarnel/array/stats/rewrite/stats_rewrite_rule.hpp"

namespace tarnel {

#define TN_STATS_RULE(Name)                           \
  struct Name {                                       \
    static constexpr std::string_view name = #Name;   \
    static Id scalar_fn_id();                         \
    static RewriteResult falsify(const Expression& predicate, const StatsRewriteCtx& ctx); \
    static RewriteResult verify(const Expression& predicate, const StatsRewriteCtx& ctx);  \
  }

// Comparisons (min/max against min/max), And and Or; float operands guarded
// by their NaN count, or by the all-non-NaN flag (floats only).
TN_STATS_RULE(BinaryNanCountStatsRewrite);
TN_STATS_RULE(BinaryAllNonNanStatsRewrite);
// The two comparisons of the range, joined by And, falsified as such.
TN_STATS_RULE(BetweenStatsRewrite);
// Null tests through the null count and the all-null / all-non-null flags.
TN_STATS_RULE(IsNullNullCountStatsRewrite);
TN_STATS_RULE(IsNullAllNonNullStatsRewrite);
TN_STATS_RULE(IsNullAllNullStatsRewrite);
TN_STATS_RULE(IsNotNullNullCountStatsRewrite);
TN_STATS_RULE(IsNotNullAllNullStatsRewrite);
TN_STATS_RULE(IsNotNullAllNonNullStatsRewrite);
// A literal prefix of the pattern outside [min, max].
TN_STATS_RULE(LikeStatsRewrite);
// Every element of a constant list outside the needle's [min, max].
TN_STATS_RULE(ListContainsNanCountStatsRewrite);
TN_STATS_RULE(ListContainsAllNonNanStatsRewrite);
// A dynamic comparison moved onto the minimum or maximum.
TN_STATS_RULE(DynamicComparisonNanCountStatsRewrite);
TN_STATS_RULE(DynamicComparisonAllNonNanStatsRewrite);
// No member of the set within the values' [min, max], found by binary search.
TN_STATS_RULE(IsInNanCountStatsRewrite);
TN_STATS_RULE(IsInAllNonNanStatsRewrite);

#undef TN_STATS_RULE

}  // namespace tarnel
