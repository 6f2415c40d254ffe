// Strings and binaries to the offset-based Arrow types (offsets and bytes of
// a VarBinArray shared) and to the view types (views and data buffers shared).

#include <limits>

#include <fmt/format.h>

#include "export_common.hpp"
#include "exporters.hpp"
#include "tarnel/array/arrays/varbin/varbin.hpp"
#include "tarnel/array/arrays/varbinview/varbinview.hpp"
#include "tarnel/array/arrow/dtype_from_arrow.hpp"
#include "tarnel/array/arrow/export_canonical.hpp"
#include "tarnel/array/canonical/canonical.hpp"
#include "tarnel/buffer/buffer_mut.hpp"

namespace tarnel::arrow_detail {

using arrow::TypeId;

namespace {

bool is_text_target(TypeId id) { return id == TypeId::Utf8 || id == TypeId::LargeUtf8; }

bool is_large(TypeId id) { return id == TypeId::LargeUtf8 || id == TypeId::LargeBinary; }

// The values of a view array packed one after the other, with their offsets:
// the Arrow cast from a view type to an offset type, whose failures are the
// Arrow layer's.
template <class O>
TarnelResult<std::pair<ByteBuffer, ByteBuffer>> packed(const VarBinViewArray& views) {
  const uint64_t n = views.len();
  BufferMut<O> offsets = BufferMut<O>::with_capacity(n + 1);
  uint64_t total = 0;
  for (const BinaryView& v : views.views()) total += v.len();
  if (total > static_cast<uint64_t>(std::numeric_limits<O>::max()))
    return TarnelError::from_arrow(
        fmt::format("{} bytes of values do not fit {}-bit Arrow offsets", total, sizeof(O) * 8));
  ByteBufferMut bytes = ByteBufferMut::with_capacity(total);
  offsets.push(0);
  for (uint64_t i = 0; i < n; ++i) {
    const ByteBuffer value = views.bytes_at(i);
    bytes.extend_from_slice(value.as_slice());
    offsets.push(static_cast<O>(bytes.len()));
  }
  return std::pair(std::move(offsets).freeze().into_byte_buffer(), std::move(bytes).freeze());
}

// Whether Arrow offsets of type O start at 0 or more, never fall and end
// within `bytes` bytes.
template <class O>
bool ascend_within(const ByteBuffer& offsets, uint64_t bytes) {
  const auto* values = reinterpret_cast<const O*>(offsets.data());
  const size_t n = offsets.len() / sizeof(O);
  if (n == 0) return true;
  if (values[0] < 0) return false;
  for (size_t i = 1; i < n; ++i) {
    if (values[i] < values[i - 1]) return false;
  }
  return static_cast<uint64_t>(values[n - 1]) <= bytes;
}

}  // namespace

TarnelResult<ExportedArray> to_arrow_bytes(ArrayRef array, const DataType& type, ExecutionCtx& ctx) {
  const DType& dtype = array.dtype();
  if (!dtype.is_utf8() && !dtype.is_binary()) return cannot_export(dtype, type);
  const bool large = is_large(type.id());
  // Bytes become text only through the cast, which checks them.
  if (is_text_target(type.id()) && dtype.is_binary()) {
    TN_ASSIGN_OR_RETURN(array, array.cast(DType::utf8(Nullability::Nullable)));
  }
  if (array.is<VarBin>()) {
    const VarBinArray varbin = *VarBinArray::from_array(array);
    TN_ASSIGN_OR_RETURN(ByteBuffer offsets, index_buffer(varbin.offsets(), large, ctx));
    // Binary offsets from a file are not checked when the array is built: they
    // are handed over as they are only when they ascend within the bytes, and
    // otherwise go the checked way below, which names the bad range.
    const bool within = large ? ascend_within<int64_t>(offsets, varbin.bytes().len())
                              : ascend_within<int32_t>(offsets, varbin.bytes().len());
    if (within) {
      TN_ASSIGN_OR_RETURN(NullBuffer nulls, null_buffer(varbin.validity(), varbin.len(), ctx));
      return ExportedArray{type,
                           node(varbin.len(), std::move(nulls), {std::move(offsets), varbin.bytes().expect_host()})};
    }
  }
  TN_ASSIGN_OR_RETURN(VarBinViewArray views, to_varbinview(std::move(array), ctx));
  TN_ASSIGN_OR_RETURN(auto parts, large ? packed<int64_t>(views) : packed<int32_t>(views));
  TN_ASSIGN_OR_RETURN(NullBuffer nulls, null_buffer(views.validity(), views.len(), ctx));
  return ExportedArray{type, node(views.len(), std::move(nulls), {std::move(parts.first), std::move(parts.second)})};
}

// Any array cast to the target's nullable logical type; what cannot be cast
// fails there, with the cast's own error.
TarnelResult<ExportedArray> to_arrow_view(ArrayRef array, const DataType& type, ExecutionCtx& ctx) {
  const DType target = dtype_from_arrow_type(type, Nullability::Nullable);
  TN_ASSIGN_OR_RETURN(ArrayRef cast, array.cast(target));
  TN_ASSIGN_OR_RETURN(ArrayRef stepped, std::move(cast).execute(ctx));
  TN_ASSIGN_OR_RETURN(VarBinViewArray views, to_varbinview(std::move(stepped), ctx));
  return to_arrow_views(views, type, ctx);
}

}  // namespace tarnel::arrow_detail
