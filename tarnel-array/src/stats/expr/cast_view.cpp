/*
 * Recognises cast expressions and rebuilds a cast with the same options around another value, for
 * rewrites that look through casts.
 */
#include "tarnel/array/stats/expr/cast_view.hpp"

#include "tarnel/array/scalar_fn/fns/cast/cast.hpp"

namespace tarnel {

bool is_cast(const Expression& expr) { return expr.scalar_fn().is<CastFn>(); }

Expression recast_like(const Expression& cast_node, Expression value) {
  return cast(std::move(value), cast_node.scalar_fn().options<CastFn>());
}

}  // namespace tarnel
