#include "tarnel/array/arrays/varbinview/varbinview_plugin.hpp"
#include "tarnel/array/array/plugin_input.hpp"

#include "tarnel/array/executor/execution.hpp"
#include "tarnel/mask/mask.hpp"
#include "varbinview_registration.hpp"
#include "tarnel/array/array/encoding_tables.hpp"

namespace tarnel {

namespace {

bool points_outside(const BinaryView& view, std::span<const ByteBuffer> buffers) {
  if (view.is_inlined()) return false;
  if (view.buffer_index() >= buffers.size()) return true;
  return uint64_t{view.offset()} + view.len() > buffers[view.buffer_index()].len();
}

// Kernels copy and compare views without looking at validity, so a null
// row's view must not point outside the data buffers either. Its bytes are
// never a value: such a view becomes the empty view (the views are copied
// only when one needs it).
Buffer<BinaryView> clear_stray_null_views(Buffer<BinaryView> views, std::span<const ByteBuffer> buffers,
                                          const Mask& valid) {
  if (valid.all_true()) return views;
  const MaskValues* bits = valid.values();
  const uint64_t len = views.len();
  auto stray = [&](uint64_t row, const BinaryView& view) {
    return (bits == nullptr || !bits->bit_buffer().value(row)) && points_outside(view, buffers);
  };
  uint64_t first = 0;
  while (first < len && !stray(first, views.as_slice()[first])) ++first;
  if (first == len) return views;
  BufferMut<BinaryView> cleared = std::move(views).into_mut();
  for (uint64_t row = first; row < len; ++row) {
    if (stray(row, cleared[row])) cleared[row] = BinaryView::empty();
  }
  return std::move(cleared).freeze();
}

// Host parts: every valid row is checked in full before any kernel reads it.
TarnelResult<VarBinViewData> host_data(const DType& dtype, const ByteBuffer& view_bytes,
                                       std::span<const BufferHandle> data, const Validity& validity,
                                       const TarnelSession& session) {
  ByteBuffer aligned = ByteBuffer(view_bytes).aligned(Alignment(alignof(BinaryView)));
  TN_ASSIGN_OR_RETURN(Buffer<BinaryView> views, Buffer<BinaryView>::try_from_bytes_aligned(
                                                    aligned.bytes(), Alignment(alignof(BinaryView))));
  std::vector<ByteBuffer> host;
  host.reserve(data.size());
  for (const BufferHandle& b : data) host.push_back(*b.as_host());

  ExecutionCtx ctx(session);
  TN_ASSIGN_OR_RETURN(Mask valid, validity.to_logical(views.len(), ctx));
  TN_TRY(VarBinViewData::validate(views.as_slice(), host, dtype, validity, valid));
  views = clear_stray_null_views(std::move(views), host, valid);
  return VarBinViewData{make_data_buffers(std::move(host)), BufferHandle(std::move(views).into_byte_buffer())};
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
  // The constructors stop on a wrong dtype; stored input must get an error.
  if (!dtype.is_utf8() && !dtype.is_binary()) {
    return TarnelError::invalid_argument(fmt::format("invalid DType {} for `VarBinViewArray`", dtype));
  }
  std::span<const BufferHandle> data = buffers.first(buffers.size() - 1);
  bool all_host = views.is_on_host();
  for (const BufferHandle& b : data) all_host = all_host && b.is_on_host();

  VarBinViewData record;
  if (all_host) {
    TN_ASSIGN_OR_RETURN(record, host_data(dtype, *views.as_host(), data, validity, session));
  } else {
    // Device parts stay on the device: only their shape can be checked here.
    TN_ASSIGN_OR_RETURN(record, VarBinViewData::try_new_handle(
                                    views, make_data_buffers(std::vector<BufferHandle>(data.begin(), data.end())),
                                    dtype, validity));
  }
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
