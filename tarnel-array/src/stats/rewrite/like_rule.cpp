// A LIKE pattern that starts with literal text p matches only strings in
// [p, successor of p): the zone holds none when its minimum is at or above
// the successor or its maximum below p. UTF-8 byte order is code point
// order, the order in which strings compare.
#include "tarnel/array/scalar/utf8_scalar.hpp"
#include "tarnel/array/scalar_fn/fns/binary/binary.hpp"
#include "tarnel/array/scalar_fn/fns/like/like.hpp"
#include "tarnel/array/scalar_fn/fns/literal/literal.hpp"
#include "tarnel/array/stats/rewrite/builtin_rules.hpp"

namespace tarnel {
namespace {

// The literal text before the first unescaped wildcard, and whether one was found.
struct LiteralPrefix {
  std::string text;
  bool wildcard = false;
};

size_t utf8_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  return 4;
}

LiteralPrefix literal_prefix(std::string_view pattern) {
  LiteralPrefix out;
  size_t i = 0;
  while (i < pattern.size()) {
    const char c = pattern[i];
    if (c == '%' || c == '_') {
      out.wildcard = true;
      break;
    }
    if (c == '\\' && i + 1 < pattern.size()) ++i;  // a trailing backslash is literal
    const size_t n = std::min(utf8_length(static_cast<unsigned char>(pattern[i])), pattern.size() - i);
    out.text.append(pattern.substr(i, n));
    i += n;
  }
  return out;
}

}  // namespace

Id LikeStatsRewrite::scalar_fn_id() { return LikeFn::id(); }

RewriteResult LikeStatsRewrite::falsify(const Expression& predicate, const StatsRewriteCtx& ctx) {
  const LikeOptions& opts = predicate.scalar_fn().options<LikeFn>();
  if (opts.negated || opts.case_insensitive) return std::optional<Expression>();
  const Scalar* pattern = literal_value(predicate.child(1));
  if (pattern == nullptr || !pattern->dtype().is_utf8() || pattern->is_null()) return std::optional<Expression>();
  const LiteralPrefix prefix = literal_prefix(pattern->as_utf8().value()->as_str());

  std::optional<std::string> upper;
  if (prefix.wildcard) {
    if (prefix.text.empty()) return std::optional<Expression>();
    IncrementedText successor = increment_last_char(prefix.text);
    if (!successor.incremented) return std::optional<Expression>();
    upper = std::move(successor.text);
  }
  std::optional<Expression> min = stat_expression(predicate.child(0), Stat::Min, ctx);
  std::optional<Expression> max = stat_expression(predicate.child(0), Stat::Max, ctx);
  if (!min || !max) return std::optional<Expression>();
  Expression below = lt_expr(std::move(*max), lit(Scalar::from_str(prefix.text)));
  if (upper) return std::optional<Expression>(or_expr(gte_expr(std::move(*min), lit(Scalar::from_str(*upper))), std::move(below)));
  return std::optional<Expression>(or_expr(gt_expr(std::move(*min), lit(Scalar::from_str(prefix.text))), std::move(below)));
}

RewriteResult LikeStatsRewrite::verify(const Expression&, const StatsRewriteCtx&) {
  return std::optional<Expression>();
}

}  // namespace tarnel
