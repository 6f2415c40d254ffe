#pragma once
// "tarnel.list.contains": per row, whether the row's list ("list") holds an
// element equal to the row's "needle". Constant arguments choose the way:
// two constants fold to one constant, a constant needle goes to one kernel
// over the lists' element ranges, and a constant list becomes a balanced Or
// of equality comparisons over the needles.

#include "tarnel/array/scalar/scalar.hpp"
#include "tarnel/array/scalar_fn/typed.hpp"

namespace tarnel {

struct ListContainsFn {
  using Options = EmptyOptions;
  static Id id();
  static Arity arity(const Options&) { return Arity::exact(2); }
  static ChildName child_name(const Options&, size_t index);
  // Bool, nullable when the list or the needle type is; the first type must be a List.
  static TarnelResult<DType> return_dtype(const Options&, std::span<const DType> args);
  static TarnelResult<ArrayRef> execute(const Options&, const ExecutionArgs& args, ExecutionCtx& ctx);
  static bool is_null_sensitive(const Options&) { return true; }
  static bool is_fallible(const Options&) { return false; }
  static TarnelResult<std::optional<std::vector<uint8_t>>> serialize(const Options&) {
    return std::optional<std::vector<uint8_t>>(std::vector<uint8_t>{});
  }
};

Expression list_contains_expr(Expression list, Expression needle);

// Whether a list value holds an element equal to the needle (same type up to
// nullability, not null, equal value); none for a null list.
std::optional<bool> list_value_contains(const Scalar& list, const Scalar& needle);

// The kernel for a constant, non-null needle: every element is compared with
// the needle in one comparison, then each row tests the match bits of its own
// range. A null list row gives a null row; a constant list is answered from its value. The caller has checked that the
// element type equals the needle's up to nullability; `nullability` is the result's.
TarnelResult<ArrayRef> list_contains_constant(const ArrayRef& list, const Scalar& needle, Nullability nullability,
                                              ExecutionCtx& ctx);

// The answer for a list-view column that stores no elements: false for valid
// rows, null for null rows.
TarnelResult<ArrayRef> list_contains_all_false(const ArrayRef& list_view, Nullability nullability);

}  // namespace tarnel
