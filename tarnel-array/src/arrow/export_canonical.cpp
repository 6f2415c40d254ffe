// Export of canonical primitive, view and list-view columns to Arrow.

#include "tarnel/array/arrow/export_canonical.hpp"

#include <fmt/format.h>

#include "tarnel/array/arrays/listview/listview.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/arrays/varbinview/varbinview.hpp"
#include "tarnel/array/arrow/dtype_to_arrow.hpp"
#include "tarnel/array/arrow/session.hpp"
#include "tarnel/array/canonical/canonical.hpp"
#include "tarnel/array/scalar/pvalue.hpp"
#include "tarnel/mask/mask.hpp"

namespace tarnel {

using arrow::ArrowArrayData;
using arrow::DataType;
using arrow::ExportedArray;
using arrow::TypeId;

namespace arrow {

TarnelResult<void> ExportedArray::into_c(ArrowArray* out) && { return export_array(data_type, std::move(data), out); }

}  // namespace arrow

namespace {

struct NullBuffer {
  std::optional<ByteBuffer> bits;
  int64_t null_count = 0;
};

// Arrow reads the bitmap from bit 0 of its buffer; bits that start further in are moved down.
ByteBuffer bits_from_zero(const BitBuffer& bits) {
  if (bits.offset() == 0) return bits.buffer();
  ByteBufferMut out = ByteBufferMut::zeroed((bits.len() + 7) / 8);
  for (uint64_t i = 0; i < bits.len(); ++i) {
    if (bits.value(i)) out[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
  }
  return std::move(out).freeze();
}

// No buffer when every row is valid, all bits clear when none is, the mask's bits otherwise.
TarnelResult<NullBuffer> null_buffer(const Validity& validity, uint64_t len, ExecutionCtx& ctx) {
  TN_ASSIGN_OR_RETURN(Mask mask, validity.to_logical(len, ctx));
  if (mask.all_true()) return NullBuffer{};
  const auto nulls = static_cast<int64_t>(len - mask.true_count());
  if (mask.all_false()) return NullBuffer{ByteBufferMut::zeroed((len + 7) / 8).freeze(), nulls};
  return NullBuffer{bits_from_zero(std::move(mask).into_bit_buffer()), nulls};
}

std::optional<PType> ptype_of_arrow(TypeId id) {
  switch (id) {
    case TypeId::Int8: return PType::I8;
    case TypeId::Int16: return PType::I16;
    case TypeId::Int32: return PType::I32;
    case TypeId::Int64: return PType::I64;
    case TypeId::UInt8: return PType::U8;
    case TypeId::UInt16: return PType::U16;
    case TypeId::UInt32: return PType::U32;
    case TypeId::UInt64: return PType::U64;
    case TypeId::Float16: return PType::F16;
    case TypeId::Float32: return PType::F32;
    case TypeId::Float64: return PType::F64;
    default: return std::nullopt;
  }
}

TarnelError unsupported(std::string_view exporter, const DataType& type) {
  return TarnelError::not_implemented(std::string(exporter), type.to_string());
}

// The values converted to `target` with the checked conversions of single
// values; null rows become zero. The array cast of the lazy executor
// replaces this once it exists.
TarnelResult<PrimitiveArray> cast_primitive(PrimitiveArray source, PType target, ExecutionCtx& ctx) {
  if (source.ptype() == target) return source;
  const Validity validity = source.validity();
  TN_ASSIGN_OR_RETURN(Mask valid, validity.to_logical(source.len(), ctx));
  return match_each_ptype(source.ptype(), [&]<class S>() -> TarnelResult<PrimitiveArray> {
    return match_each_ptype(target, [&]<class T>() -> TarnelResult<PrimitiveArray> {
      std::span<const S> in = source.as_slice<S>();
      BufferMut<T> out = BufferMut<T>::zeroed(in.size());
      for (size_t i = 0; i < in.size(); ++i) {
        if (valid.all_false() || (!valid.all_true() && !valid.values()->bit_buffer().value(i))) continue;
        TN_ASSIGN_OR_RETURN(out[i], PValue(in[i]).template cast<T>());
      }
      return PrimitiveArray::from_buffer(std::move(out).freeze(), validity);
    });
  });
}

// The values of `array` as the primitive type of `type`, executed.
TarnelResult<PrimitiveArray> executed_as(ArrayRef array, PType ptype, ExecutionCtx& ctx) {
  TN_ASSIGN_OR_RETURN(PrimitiveArray values, to_primitive(std::move(array), ctx));
  return cast_primitive(std::move(values), ptype, ctx);
}

// The host bytes of the values, checked to start on their element width.
ByteBuffer shared_values(PrimitiveArray values) {
  const uint64_t width = ptype_byte_width(values.ptype());
  ByteBuffer bytes = values.buffer().expect_host();
  TN_ASSERT(Alignment(width).is_aligned(bytes.data()), "typed buffer aligned to its element width");
  return bytes.slice_with_alignment(0, values.len() * width, Alignment(1));
}

// Offsets or sizes as i32 or i64.
TarnelResult<ByteBuffer> index_buffer(ArrayRef values, bool large, ExecutionCtx& ctx) {
  TN_ASSIGN_OR_RETURN(PrimitiveArray cast, executed_as(std::move(values), large ? PType::I64 : PType::I32, ctx));
  return shared_values(std::move(cast));
}

template <class T>
ByteBuffer lowered(const ByteBuffer& offsets, uint64_t by) {
  std::span<const T> in(reinterpret_cast<const T*>(offsets.data()), offsets.len() / sizeof(T));
  BufferMut<T> out = BufferMut<T>::with_capacity(in.size());
  for (T o : in) out.push(static_cast<T>(o - static_cast<T>(by)));
  return std::move(out).freeze().into_byte_buffer();
}

// The rows [start, end) of the elements that a list view uses: exported as
// an Arrow slice of its elements, with the offsets lowered by `start`.
struct Trim {
  uint64_t start;
  uint64_t end;
};

TarnelResult<ExportedArray> list_view_body(ListViewArray array, const DataType& type, std::optional<Trim> trim,
                                           ExecutionCtx& ctx) {
  if (type.id() != TypeId::ListView && type.id() != TypeId::LargeListView)
    return unsupported("into_arrow_list_view", type);
  const bool large = type.id() == TypeId::LargeListView;
  const uint64_t len = array.len();
  ListViewArrayParts parts = std::move(array).into_parts();
  auto session = ctx.session().get_or_insert_default<ArrowSession>();
  const arrow::Field& element_field = type.element_field();
  TN_ASSIGN_OR_RETURN(ExportedArray elements, to_arrow(*session, std::move(parts.elements), element_field, ctx));
  if (!element_field.nullable() && elements.data.null_count != 0) {
    return TarnelError::other("Elements field is non-nullable but elements array contains nulls");
  }
  TN_ASSIGN_OR_RETURN(ByteBuffer offsets, index_buffer(std::move(parts.offsets), large, ctx));
  TN_ASSIGN_OR_RETURN(ByteBuffer sizes, index_buffer(std::move(parts.sizes), large, ctx));
  if (trim) {
    offsets = large ? lowered<int64_t>(offsets, trim->start) : lowered<int32_t>(offsets, trim->start);
    elements.data.offset += static_cast<int64_t>(trim->start);
    elements.data.length = static_cast<int64_t>(trim->end - trim->start);
    if (elements.data.null_count != 0) elements.data.null_count = -1;  // recounted by the consumer
  }
  TN_ASSIGN_OR_RETURN(NullBuffer nulls, null_buffer(parts.validity, len, ctx));

  ArrowArrayData data;
  data.length = static_cast<int64_t>(len);
  data.null_count = nulls.null_count;
  data.buffers = {std::move(nulls.bits), std::move(offsets), std::move(sizes)};
  data.children.push_back(std::move(elements.data));
  return ExportedArray{type, std::move(data)};
}

}  // namespace

TarnelResult<ExportedArray> to_arrow_primitive(ArrayRef array, const DataType& type, ExecutionCtx& ctx) {
  const std::optional<PType> ptype = ptype_of_arrow(type.id());
  if (!ptype) return unsupported("to_arrow_primitive", type);
  TN_ASSIGN_OR_RETURN(PrimitiveArray values, executed_as(std::move(array), *ptype, ctx));
  TN_ASSIGN_OR_RETURN(NullBuffer nulls, null_buffer(values.validity(), values.len(), ctx));
  ArrowArrayData data;
  data.length = static_cast<int64_t>(values.len());
  data.null_count = nulls.null_count;
  data.buffers = {std::move(nulls.bits), shared_values(std::move(values))};
  return ExportedArray{type, std::move(data)};
}

TarnelResult<ExportedArray> to_arrow_views(const VarBinViewArray& array, const DataType& type, ExecutionCtx& ctx) {
  if (type.id() != TypeId::Utf8View && type.id() != TypeId::BinaryView) return unsupported("to_arrow_views", type);
  TN_ASSIGN_OR_RETURN(VarBinViewArray compacted, array.compact_buffers(ctx));
  const ByteBuffer& views = compacted.views_handle().expect_host();
  TN_ASSERT(Alignment(16).is_aligned(views.data()), "views aligned to their 16-byte entries");
  TN_ASSIGN_OR_RETURN(NullBuffer nulls, null_buffer(compacted.validity(), compacted.len(), ctx));
  ArrowArrayData data;
  data.length = static_cast<int64_t>(compacted.len());
  data.null_count = nulls.null_count;
  data.buffers.reserve(2 + compacted.buffers()->size());
  data.buffers.push_back(std::move(nulls.bits));
  data.buffers.push_back(views.slice_with_alignment(0, compacted.len() * sizeof(BinaryView), Alignment(1)));
  for (const BufferHandle& buffer : *compacted.buffers()) data.buffers.push_back(buffer.expect_host());
  return ExportedArray{type, std::move(data)};
}

TarnelResult<ExportedArray> to_arrow_list_view(ArrayRef array, const DataType& type, ExecutionCtx& ctx) {
  TN_ASSIGN_OR_RETURN(ListViewArray list, ListViewArray::execute(std::move(array), ctx));
  const uint64_t elements = list.elements().len();
  if (list.is_zero_copy_to_list()) {
    if (elements == 0 || list.len() == 0) return list_view_body(std::move(list), type, std::nullopt, ctx);
    TN_ASSIGN_OR_RETURN(auto range, list.used_elements_range(ctx));
    const uint64_t unused = elements - (range.second - range.first);
    if (static_cast<float>(unused) / static_cast<float>(elements) > 0.05f) {
      return list_view_body(std::move(list), type, Trim{range.first, range.second}, ctx);
    }
    return list_view_body(std::move(list), type, std::nullopt, ctx);
  }
  TN_ASSIGN_OR_RETURN(float ratio, list.elements_usage_ratio(ctx));
  // A sparse list view is exported as it is until list-view rebuilding exists.
  if (ratio < 0.1f && list.len() == 0) list = list.with_zero_copy_to_list(true);
  return list_view_body(std::move(list), type, std::nullopt, ctx);
}

TarnelResult<ExportedArray> into_arrow_list_view(ListViewArray array, const DataType& type, ExecutionCtx& ctx) {
  return list_view_body(std::move(array), type, std::nullopt, ctx);
}

TarnelResult<ExportedArray> to_arrow(const ArrowSession& session, ArrayRef array,
                                     const std::optional<arrow::Field>& field, ExecutionCtx& ctx) {
  DataType type;
  if (field) {
    if (field->extension_name()) return unsupported("to_arrow", field->data_type());
    type = field->data_type();
  } else {
    TN_ASSIGN_OR_RETURN(type, to_arrow_data_type(session, array.dtype()));
  }
  if (ptype_of_arrow(type.id())) return to_arrow_primitive(std::move(array), type, ctx);
  switch (type.id()) {
    case TypeId::Utf8View:
    case TypeId::BinaryView: {
      TN_ASSIGN_OR_RETURN(VarBinViewArray views, to_varbinview(std::move(array), ctx));
      return to_arrow_views(views, type, ctx);
    }
    case TypeId::ListView:
    case TypeId::LargeListView: return to_arrow_list_view(std::move(array), type, ctx);
    default: return unsupported("to_arrow", type);
  }
}

}  // namespace tarnel
