#pragma once
// What the execute-parent kernels registered in a session answer for one
// parent over one of its children: the tests of each encoding's kernels ask
// the registry, so they also check that the kernel is registered.

#include <optional>

#include "tarnel/array/executor/execution.hpp"
#include "tarnel/array/optimizer/kernels.hpp"

namespace tarnel::test {

// The kernels for (parent, the child in `slot`), tried once in order.
inline TarnelResult<std::optional<ArrayRef>> run_parent_kernels(const ArrayRef& parent, size_t slot,
                                                                ExecutionCtx& ctx) {
  return KernelSession::lookup_execute_parent(parent, parent.slots()[slot], slot, ctx.kernels(), ctx);
}

}  // namespace tarnel::test
