#pragma once
// The data of a view array rebuilt from parts found elsewhere (a file,
// another array), through the validating constructor where it can look.

#include "tarnel/array/arrays/varbinview/varbinview.hpp"

namespace tarnel {

// Whether the views and every data buffer are in host memory.
bool view_parts_on_host(const BufferHandle& views, const DataBuffers& buffers);

// `VarBinViewData::try_new` (full validation, a validity array read with
// `ctx`) over the views moved to their alignment when the views and every
// data buffer are on the host; device parts get the shape checks of
// `VarBinViewData::try_new_handle` only.
TarnelResult<VarBinViewData> view_data_from_parts(const BufferHandle& views, const DataBuffers& buffers,
                                                  const DType& dtype, const Validity& validity, ExecutionCtx& ctx);

}  // namespace tarnel
