#pragma once
// Pieces every Arrow exporter shares: validity bitmaps, values executed to a
// primitive type and shared, and the errors for targets an array cannot take.

#include <optional>

#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/arrow/c_array.hpp"
#include "tarnel/array/arrow/data_type.hpp"
#include "tarnel/array/validity/validity.hpp"
#include "tarnel/buffer/bit_buffer.hpp"
#include "tarnel/error/error.hpp"

namespace tarnel::arrow_detail {

// An Arrow validity bitmap (from bit 0) and its null count.
struct NullBuffer {
  std::optional<ByteBuffer> bits;
  int64_t null_count = 0;
};

// No bitmap when every row is valid, all bits clear when none is, the mask's bits otherwise.
TarnelResult<NullBuffer> null_buffer(const Validity& validity, uint64_t len, ExecutionCtx& ctx);

// Bits moved down to start at bit 0 of their bytes, shared when they already do.
ByteBuffer bits_from_zero(const BitBuffer& bits);

// The Arrow primitive type's `PType`, none for other types.
std::optional<PType> ptype_of_arrow(arrow::TypeId id);

// `array` cast to `target` (a primitive type) with `ArrayRef::cast` and
// executed; a value that does not fit is the cast's error.
TarnelResult<PrimitiveArray> cast_to_primitive(ArrayRef array, const DType& target, ExecutionCtx& ctx);

// The host bytes of the values, exactly one element per row.
ByteBuffer shared_values(const PrimitiveArray& values);

// Offsets or sizes as non-nullable i32 or i64 bytes.
TarnelResult<ByteBuffer> index_buffer(ArrayRef values, bool large, ExecutionCtx& ctx);

// "Unsupported dictionary codes type: {key}", the key type in its debug form.
std::string unsupported_dictionary_codes(const arrow::DataType& key);

// "Conversion of {dtype} to Arrow type {type} is not supported".
TarnelError cannot_export(const DType& dtype, const arrow::DataType& type);

// A list kind or fixed-size list like `type` whose element field has `element` as its data type.
arrow::DataType with_element_type(const arrow::DataType& type, arrow::DataType element);

// A node of `len` rows with these buffers and nulls.
arrow::ArrowArrayData node(uint64_t len, NullBuffer nulls, std::vector<std::optional<ByteBuffer>> buffers);

}  // namespace tarnel::arrow_detail
