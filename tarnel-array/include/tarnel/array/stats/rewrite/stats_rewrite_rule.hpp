#pragma once
// A statistics rewrite rule: for predicates of one scalar function it builds
// an expression over zone statistics that, when true, proves the predicate
// false for every row of the zone (`falsify`) or true for every row
// (`verify`). A rule that cannot say anything answers none; it never guesses.
// Rules are static tables filled from a traits struct R:
//
//     struct IsNullNullCountStatsRewrite {
//       static constexpr std::string_view name = "IsNullNullCountStatsRewrite";
//       static Id scalar_fn_id();
//     * static TarnelResult<std::optional<Expression>> falsify(const Expression&, const StatsRewriteCtx&);  [none]
//     * static TarnelResult<std::optional<Expression>> verify(const Expression&, const StatsRewriteCtx&);   [none]
//     };

#include <optional>
#include <string_view>

#include "tarnel/array/stats/expr/stat_expression.hpp"

namespace tarnel {

using RewriteResult = TarnelResult<std::optional<Expression>>;

struct StatsRewriteRuleVTable {
  std::string_view (*name)();
  Id (*scalar_fn_id)();
  RewriteResult (*falsify)(const Expression& predicate, const StatsRewriteCtx& ctx);
  RewriteResult (*verify)(const Expression& predicate, const StatsRewriteCtx& ctx);
};

// Which operation a rewrite applies to every rule of the predicate's function.
enum class StatsRewriteOp : uint8_t { Falsify, Verify };

class StatsRewriteRule {
 public:
  explicit constexpr StatsRewriteRule(const StatsRewriteRuleVTable* vtable) noexcept : vtable_(vtable) {}

  std::string_view name() const { return vtable_->name(); }
  Id scalar_fn_id() const { return vtable_->scalar_fn_id(); }
  RewriteResult falsify(const Expression& predicate, const StatsRewriteCtx& ctx) const {
    return vtable_->falsify(predicate, ctx);
  }
  RewriteResult verify(const Expression& predicate, const StatsRewriteCtx& ctx) const {
    return vtable_->verify(predicate, ctx);
  }
  RewriteResult apply(StatsRewriteOp op, const Expression& predicate, const StatsRewriteCtx& ctx) const {
    return op == StatsRewriteOp::Falsify ? falsify(predicate, ctx) : verify(predicate, ctx);
  }
  // The rule's name.
  void fmt_debug(DebugWriter& w) const { w.write(name()); }

  friend bool operator==(StatsRewriteRule a, StatsRewriteRule b) noexcept { return a.vtable_ == b.vtable_; }

 private:
  const StatsRewriteRuleVTable* vtable_;
};

namespace stats_rewrite_detail {
template <class R>
inline constexpr StatsRewriteRuleVTable kTable = {
    /*name=*/[]() { return std::string_view(R::name); },
    /*scalar_fn_id=*/&R::scalar_fn_id,
    /*falsify=*/
    [](const Expression& predicate, const StatsRewriteCtx& ctx) -> RewriteResult {
      if constexpr (requires { R::falsify(predicate, ctx); }) {
        return R::falsify(predicate, ctx);
      } else {
        return std::optional<Expression>();
      }
    },
    /*verify=*/
    [](const Expression& predicate, const StatsRewriteCtx& ctx) -> RewriteResult {
      if constexpr (requires { R::verify(predicate, ctx); }) {
        return R::verify(predicate, ctx);
      } else {
        return std::optional<Expression>();
      }
    },
};
}  // namespace stats_rewrite_detail

template <class R>
constexpr StatsRewriteRule stats_rewrite_rule() {
  return StatsRewriteRule(&stats_rewrite_detail::kTable<R>);
}

}  // namespace tarnel
