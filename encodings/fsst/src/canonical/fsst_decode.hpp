#pragma once
// Decoding a whole FSST array.

#include <tarnel/array/arrays/varbinview/varbinview_build_views.hpp>

#include "tarnel/fsst/fsst.hpp"

namespace tarnel::fsst {

// The decoded bytes of every row and one view per row; the first data buffer
// gets index `start_buffer_index`. Offsets, lengths and codes are checked:
// a damaged array is an error.
TarnelResult<BuiltViews> fsst_decode_views(const FSSTArray& array, uint32_t start_buffer_index, ExecutionCtx& ctx);

// The view array of the same values, type and validity.
TarnelResult<ArrayRef> fsst_canonicalize(const FSSTArray& array, ExecutionCtx& ctx);

}  // namespace tarnel::fsst
