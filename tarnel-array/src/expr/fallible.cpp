/*
 * Searches an expression depth first for a fallible function, stopping at the first one found.
 */
#include "tarnel/array/expr/fallible.hpp"

#include "tarnel/array/scalar_fn/fns/root.hpp"

namespace tarnel {

bool may_fail_on_a_value(const Expression& e) {
  // The root passes whatever its function reports.
  if (is_root(e)) return false;
  if (e.scalar_fn().is_fallible()) return true;
  for (const Expression& child : e.children()) {
    if (may_fail_on_a_value(child)) return true;
  }
  return false;
}

}  // namespace tarnel
