#include "export_common.hpp"

#include "tarnel/array/arrow/operands.hpp"

#include <fmt/format.h>

#include "tarnel/array/canonical/canonical.hpp"
#include "tarnel/buffer/buffer_mut.hpp"
#include "tarnel/utils/debug.hpp"

namespace tarnel::arrow_detail {

using arrow::TypeId;

ByteBuffer bits_from_zero(const BitBuffer& bits) {
  if (bits.offset() == 0) return bits.buffer();
  ByteBufferMut out = ByteBufferMut::zeroed((bits.len() + 7) / 8);
  uint64_t i = 0;
  for (const bool valid : bits.iter()) {
    if (valid) out[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
    ++i;
  }
  return std::move(out).freeze();
}

TarnelResult<NullBuffer> null_buffer(const Validity& validity, uint64_t len, ExecutionCtx& ctx) {
  TN_ASSIGN_OR_RETURN(std::optional<arrow::NullBuffer> nulls, arrow::to_null_buffer(validity, len, ctx));
  if (!nulls) return NullBuffer{};
  return NullBuffer{bits_from_zero(nulls->bits), static_cast<int64_t>(nulls->null_count)};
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

TarnelResult<PrimitiveArray> cast_to_primitive(ArrayRef array, const DType& target, ExecutionCtx& ctx) {
  // A cast that could only widen the nullability changes no value and no
  // validity bitmap: every scan's columns take this road, without a cast node.
  const DType& dtype = array.dtype();
  const bool no_op = dtype.eq_ignore_nullability(target) && (target.is_nullable() || !dtype.is_nullable());
  if (!no_op) {
    TN_ASSIGN_OR_RETURN(array, array.cast(target));
  }
  return to_primitive(std::move(array), ctx);
}

ByteBuffer shared_values(const PrimitiveArray& values) {
  const uint64_t width = ptype_byte_width(values.ptype());
  ByteBuffer bytes = values.buffer().expect_host();
  TN_ASSERT(Alignment(width).is_aligned(bytes.data()), "typed buffer aligned to its element width");
  return bytes.slice_with_alignment(0, values.len() * width, Alignment(1));
}

TarnelResult<ByteBuffer> index_buffer(ArrayRef values, bool large, ExecutionCtx& ctx) {
  TN_ASSIGN_OR_RETURN(PrimitiveArray cast, cast_to_primitive(std::move(values),
                                                             DType::primitive(large ? PType::I64 : PType::I32,
                                                                              Nullability::NonNullable),
                                                             ctx));
  return shared_values(cast);
}

std::string unsupported_dictionary_codes(const arrow::DataType& key) {
  return fmt::format("Unsupported dictionary codes type: {}", to_debug_string(key));
}

TarnelError cannot_export(const DType& dtype, const arrow::DataType& type) {
  return TarnelError::other(
      fmt::format("Conversion of {} to Arrow type {} is not supported", dtype.to_string(), type.to_string()));
}

arrow::DataType with_element_type(const arrow::DataType& type, arrow::DataType element) {
  const arrow::Field& f = type.element_field();
  if (f.data_type() == element) return type;
  arrow::Field field(f.name(), std::move(element), f.nullable(), f.metadata());
  switch (type.id()) {
    case TypeId::List: return arrow::DataType::list(std::move(field));
    case TypeId::LargeList: return arrow::DataType::large_list(std::move(field));
    case TypeId::ListView: return arrow::DataType::list_view(std::move(field));
    case TypeId::LargeListView: return arrow::DataType::large_list_view(std::move(field));
    default: return arrow::DataType::fixed_size_list(std::move(field), type.list_size());
  }
}

arrow::ArrowArrayData node(uint64_t len, NullBuffer nulls, std::vector<std::optional<ByteBuffer>> buffers) {
  arrow::ArrowArrayData data;
  data.length = static_cast<int64_t>(len);
  data.null_count = nulls.null_count;
  data.buffers.reserve(buffers.size() + 1);
  data.buffers.push_back(std::move(nulls.bits));
  for (std::optional<ByteBuffer>& b : buffers) data.buffers.push_back(std::move(b));
  return data;
}

}  // namespace tarnel::arrow_detail
