#pragma once
// The execute-parent kernel of the mask function over a chunked input: each
// chunk is masked by its own slice of the mask, so the chunks stay apart.

#include <cstddef>
#include <optional>

#include "tarnel/array/array/array_ref.hpp"
#include "tarnel/utils/debug.hpp"

namespace tarnel {

class ExecutionCtx;

// MaskExecuteAdaptor(Chunked): for a chunked first argument of a mask
// function array; a missing mask argument is an error ("Mask expression must
// have 2 children").
struct ChunkedMaskKernel {
  static void fmt_debug(DebugWriter& w) { w.unit("MaskExecuteAdaptor(Chunked)"); }
  static TarnelResult<std::optional<ArrayRef>> execute_parent(const ArrayRef& child, const ArrayRef& parent,
                                                              size_t child_index, ExecutionCtx& ctx);
};

}  // namespace tarnel
