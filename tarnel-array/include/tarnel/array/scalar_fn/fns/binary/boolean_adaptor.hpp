#pragma once
// The execute-parent adaptor of And and Or over one encoding's array. Both
// operators are commutative, so a child on the right is handed over as the
// left operand and each encoding implements one operand order. Anything but
// a boolean operator declines; a constant other operand is answered by the
// binary function's constant rule before the kernel is asked.
//
// K provides:
//     using Encoding = Bool;
//     static constexpr std::string_view name = "Bool";
//     static TarnelResult<std::optional<ArrayRef>> boolean(const ArrayRef& array, const ArrayRef& other,
//                                                          Operator op, ExecutionCtx&);
// Registration:
//     kernels.register_execute_parent(kernel_key_hash(BinaryFn::id(), Bool::id()),
//                                     execute_parent_kernel<BooleanExecuteAdaptor<BoolBoolean>>());

#include <optional>
#include <string>

#include "tarnel/array/arrays/scalar_fn/exact_scalar_fn.hpp"
#include "tarnel/array/arrays/scalar_fn/scalar_fn_array.hpp"
#include "tarnel/array/scalar_fn/fns/binary/binary.hpp"
#include "tarnel/array/scalar_fn/fns/binary/boolean.hpp"
#include "tarnel/error/stop.hpp"
#include "tarnel/utils/debug.hpp"

namespace tarnel {

template <class K>
struct BooleanExecuteAdaptor {
  static void fmt_debug(DebugWriter& w) {
    w.unit(std::string("BooleanExecuteAdaptor(") + std::string(K::name) + ")");
  }
  static TarnelResult<std::optional<ArrayRef>> execute_parent(const ArrayRef& child, const ArrayRef& parent,
                                                              size_t child_index, ExecutionCtx& ctx) {
    if (!child.is<typename K::Encoding>() || child_index > 1) return std::optional<ArrayRef>();
    TN_ASSIGN_OR_RETURN(const BinaryOpts* opts, match_exact_scalar_fn<BinaryFn>(parent));
    if (opts == nullptr || !is_boolean(opts->op)) return std::optional<ArrayRef>();
    const ArrayRef& other = parent.slots()[1 - child_index];
    if (!other) tarnel_stop("ScalarFnArray child slot");
    // A constant that decides the operator (or is neutral) needs no kernel.
    TN_ASSIGN_OR_RETURN(std::optional<ArrayRef> folded, execute_boolean_constant(child, other, opts->op));
    if (folded) return folded;
    return K::boolean(child, other, opts->op, ctx);
  }
};

}  // namespace tarnel
