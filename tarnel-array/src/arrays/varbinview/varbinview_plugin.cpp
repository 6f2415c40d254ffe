#include "tarnel/array/arrays/varbinview/varbinview_plugin.hpp"


namespace tarnel {

TarnelResult<ArrayParts<VarBinView>> VarBinViewPlugin::build(const DType& dtype, uint64_t len,
                                                             std::span<const uint8_t> metadata,
                                                             std::span<const BufferHandle> buffers,
                                                             const ArrayChildren& children, const TarnelSession&) {
  if (!metadata.empty()) {
    return TarnelError::other(
        fmt::format("VarBinViewArray expects empty metadata, got {} bytes", metadata.size()));
  }
  if (buffers.empty()) return TarnelError::other("Expected at least 1 buffer, got 0");
  Validity validity = Validity::from_nullability(dtype.nullability());
  if (children.len() == 1) {
    TN_ASSIGN_OR_RETURN(ArrayRef bits, children.get(0, DType::boolean(Nullability::NonNullable), len));
    validity = Validity::from_array(std::move(bits));
  } else if (children.len() != 0) {
    return TarnelError::other(fmt::format("Expected 0 or 1 children, got {}", children.len()));
  }
  if (len > UINT64_MAX / sizeof(BinaryView)) {
    return TarnelError::other(fmt::format("views byte length overflow for len={}", len));
  }
  const BufferHandle& views = buffers.back();
  if (views.len() != len * sizeof(BinaryView)) {
    return TarnelError::other(
        fmt::format("Expected views buffer length {} bytes, got {} bytes", len * sizeof(BinaryView), views.len()));
  }
  std::span<const BufferHandle> data = buffers.first(buffers.size() - 1);
  bool all_host = views.is_on_host();
  for (const BufferHandle& b : data) all_host = all_host && b.is_on_host();

  VarBinViewData record;
  if (all_host) {
    const ByteBuffer& view_bytes = *views.as_host();
    if (!view_bytes.is_empty() && reinterpret_cast<uintptr_t>(view_bytes.data()) % alignof(BinaryView) != 0) {
      return TarnelError::other("Views on host must be 16 byte aligned");
    }
    TN_ASSIGN_OR_RETURN(Buffer<BinaryView> typed, Buffer<BinaryView>::try_from_bytes_aligned(
                                                      view_bytes.bytes(), Alignment(alignof(BinaryView))));
    std::vector<ByteBuffer> host;
    host.reserve(data.size());
    for (const BufferHandle& b : data) host.push_back(*b.as_host());
    TN_ASSIGN_OR_RETURN(record, VarBinViewData::try_new(std::move(typed), std::move(host), dtype, validity));
  } else {
    // The constructor stops on a wrong dtype; stored input must get an error.
    if (!dtype.is_utf8() && !dtype.is_binary()) {
      return TarnelError::invalid_argument(fmt::format("invalid DType {} for `VarBinViewArray`", dtype));
    }
    TN_ASSIGN_OR_RETURN(record, VarBinViewData::try_new_handle(
                                    views, make_data_buffers(std::vector<BufferHandle>(data.begin(), data.end())),
                                    dtype, validity));
  }
  ArraySlots slots(1);
  slots[0] = validity.to_slot(len);
  return ArrayParts<VarBinView>{std::move(record), dtype, len, std::move(slots), std::nullopt};
}

}  // namespace tarnel
