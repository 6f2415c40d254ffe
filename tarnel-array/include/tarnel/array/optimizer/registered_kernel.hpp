#pragma once
// An execute-parent kernel as an encoding registers it for its own arrays:
// the same kernel, with a debug form that also names the child encoding, so a
// listing of a parent's kernels tells whose kernel each one is.

#include <cstddef>
#include <optional>

#include "tarnel/array/optimizer/encoding_kernel.hpp"
#include "tarnel/array/optimizer/kernels.hpp"

namespace tarnel {

template <class Child, class K>
struct RegisteredExecuteParentKernel {
  // RegisteredExecuteParentKernel { _child: RunEnd, kernel: CompareExecuteAdaptor(RunEnd) }
  static void fmt_debug(DebugWriter& w) {
    w.record("RegisteredExecuteParentKernel")
        .field_with("_child", [](DebugWriter& c) { c.unit(encoding_short_name<Child>()); })
        .field_with("kernel", [](DebugWriter& k) { K::fmt_debug(k); })
        .finish();
  }
  static TarnelResult<std::optional<ArrayRef>> execute_parent(const ArrayRef& child, const ArrayRef& parent,
                                                              size_t child_index, ExecutionCtx& ctx) {
    return K::execute_parent(child, parent, child_index, ctx);
  }
};

template <class Child, class K>
ExecuteParentKernelRef registered_execute_parent_kernel() {
  return execute_parent_kernel<RegisteredExecuteParentKernel<Child, K>>();
}

}  // namespace tarnel
