#include "tarnel/array/arrays/varbinview/varbinview_plugin.hpp"
#include "tarnel/array/array/plugin_input.hpp"
#include "tarnel/array/arrays/varbinview/varbinview_from_parts.hpp"

#include <algorithm>

#include "tarnel/array/executor/execution.hpp"
#include "tarnel/buffer/buffer_mut.hpp"
#include "varbinview_registration.hpp"
#include "tarnel/array/array/encoding_tables.hpp"

namespace tarnel {

namespace {

bool points_outside(const BinaryView& view, const DataBuffers& buffers) {
  if (view.is_inlined()) return false;
  if (view.buffer_index() >= buffers->size()) return true;
  return uint64_t{view.offset()} + view.len() > (*buffers)[view.buffer_index()].len();
}

// Kernels copy and compare views without looking at validity, so a null
// row's view must not point outside the data buffers either. Its bytes are
// never a value: such a view becomes the empty view (the views are copied
// only when one needs it). Validation has passed, so every view that points
// outside is a null row's.
void clear_stray_null_views(VarBinViewData& record, const Validity& validity) {
  if (validity.kind() == Validity::Kind::NonNullable || validity.kind() == Validity::Kind::AllValid) return;
  // Device parts were not checked row by row: nothing is known of their views.
  if (!view_parts_on_host(record.views, record.buffers)) return;
  const std::span<const BinaryView> views = record.host_views();
  const auto stray = [&](const BinaryView& view) { return points_outside(view, record.buffers); };
  const auto first = std::find_if(views.begin(), views.end(), stray);
  if (first == views.end()) return;
  BufferMut<BinaryView> cleared = BufferMut<BinaryView>::copy_from(views);
  for (auto row = static_cast<size_t>(first - views.begin()); row < cleared.len(); ++row) {
    if (stray(cleared[row])) cleared[row] = BinaryView::empty();
  }
  record.views = BufferHandle(std::move(cleared).freeze().into_byte_buffer());
}

}  // namespace

TarnelResult<ArrayParts<VarBinView>> VarBinViewPlugin::build(const DType& dtype, uint64_t len,
                                                             std::span<const uint8_t> metadata,
                                                             std::span<const BufferHandle> buffers,
                                                             const ArrayChildren& children,
                                                             const TarnelSession& session) {
  TN_TRY(plugin_input::no_metadata(metadata, "VarBinViewArray expects empty metadata, got {} bytes"));
  if (buffers.empty()) return TarnelError::other("Expected at least 1 buffer, got 0");
  TN_ASSIGN_OR_RETURN(Validity validity, plugin_input::validity_after(children, 0, dtype.nullability(), len,
                                                                      "Expected 0 or 1 children, got {}"));
  if (len > UINT64_MAX / sizeof(BinaryView)) {
    return TarnelError::other(fmt::format("views byte length overflow for len={}", len));
  }
  const BufferHandle& views = buffers.back();
  if (views.len() != len * sizeof(BinaryView)) {
    return TarnelError::other(
        fmt::format("Expected views buffer length {} bytes, got {} bytes", len * sizeof(BinaryView), views.len()));
  }
  // The validating constructor checks the rest, in its own order.
  ExecutionCtx ctx(session);
  TN_ASSIGN_OR_RETURN(VarBinViewData record,
                      view_data_from_parts(
                          views, make_data_buffers(std::vector<BufferHandle>(buffers.begin(), buffers.end() - 1)),
                          dtype, validity, ctx));
  clear_stray_null_views(record, validity);
  ArraySlots slots(1);
  slots[0] = validity.to_slot(len);
  return ArrayParts<VarBinView>{std::move(record), dtype, len, std::move(slots), std::nullopt};
}

void register_varbinview(const EncodingTables& tables) {
  tables.plugin(array_plugin<VarBinViewPlugin>());
  register_varbinview_rules(tables);
  register_varbinview_row_fetch(tables);
}

}  // namespace tarnel
