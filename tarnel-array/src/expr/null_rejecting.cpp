/*
 * Proves that a predicate cannot come out true when the root is null, answering false in doubt.
 * Predicates that may fail are ruled out first; then rejects walks AND and OR, leaning on
 * null_with_root for the operands.
 */
#include "tarnel/array/expr/null_rejecting.hpp"

#include "tarnel/array/expr/fallible.hpp"
#include "tarnel/array/scalar_fn/fns/binary/binary.hpp"
#include "tarnel/array/scalar_fn/fns/get_item/get_item.hpp"
#include "tarnel/array/scalar_fn/fns/is_null/is_null.hpp"
#include "tarnel/array/scalar_fn/fns/not/not.hpp"
#include "tarnel/array/scalar_fn/fns/root.hpp"

namespace tarnel {
namespace {

// Null wherever the root is null.
bool null_with_root(const Expression& e) {
  if (is_root(e)) return true;
  const ScalarFnRef& fn = e.scalar_fn();
  if (fn.is<GetItemFn>() || fn.is<NotFn>()) return null_with_root(e.child(0));
  // Boolean operators are left out because they can absorb a null: false AND null is false.
  if (const BinaryOpts* binary = fn.options_if<BinaryFn>(); binary != nullptr && !is_boolean(binary->op)) {
    return null_with_root(e.child(0)) || null_with_root(e.child(1));
  }
  return false;
}

bool rejects(const Expression& e) {
  if (null_with_root(e)) return true;
  const ScalarFnRef& fn = e.scalar_fn();
  if (fn.is<IsNotNullFn>()) return null_with_root(e.child(0));
  if (const BinaryOpts* binary = fn.options_if<BinaryFn>()) {
    if (binary->op == Operator::And) return rejects(e.child(0)) || rejects(e.child(1));
    // Both sides must reject: x > 1 OR is_null(x) rejects on the left only.
    if (binary->op == Operator::Or) return rejects(e.child(0)) && rejects(e.child(1));
  }
  return false;
}

}  // namespace

bool rejects_null_root(const Expression& predicate) { return !may_fail_on_a_value(predicate) && rejects(predicate); }

}  // namespace tarnel
