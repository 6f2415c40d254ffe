/*
 * Builds the data of a view array from buffer handles: when the views and the data buffers are all
 * on the host they go through the typed constructor, otherwise the handles are passed on as they
 * are.
 */
#include "tarnel/array/arrays/varbinview/varbinview_from_parts.hpp"

#include <algorithm>

namespace tarnel {

// An empty buffer list passes all_of, so an array without data buffers is judged by its views
// alone.
bool view_parts_on_host(const BufferHandle& views, const DataBuffers& buffers) {
  return views.is_on_host() && std::ranges::all_of(*buffers, &BufferHandle::is_on_host);
}

TarnelResult<VarBinViewData> view_data_from_parts(const BufferHandle& views, const DataBuffers& buffers,
                                                  const DType& dtype, const Validity& validity, ExecutionCtx& ctx) {
  // This must come first: the as_host results below are dereferenced without a check.
  if (!view_parts_on_host(views, buffers)) return VarBinViewData::try_new_handle(views, buffers, dtype, validity);
  // Stored views may lie off their alignment; they are read in place as views.
  constexpr Alignment kViewAlignment = Alignment::of<BinaryView>();
  const ByteBuffer aligned = ByteBuffer(*views.as_host()).aligned(kViewAlignment);
  TN_ASSIGN_OR_RETURN(Buffer<BinaryView> typed,
                      Buffer<BinaryView>::try_from_bytes_aligned(aligned.bytes(), kViewAlignment));
  std::vector<ByteBuffer> host;
  host.reserve(buffers->size());
  for (const BufferHandle& b : *buffers) host.push_back(*b.as_host());
  return VarBinViewData::try_new(std::move(typed), std::move(host), dtype, validity, ctx);
}

}  // namespace tarnel
