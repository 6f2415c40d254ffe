// Fixed-width Arrow arrays: numbers, temporal values and decimals, all
// sharing the producer's values buffer.

#include <fmt/format.h>

#include "../temporal_types.hpp"
#include "import_buffers.hpp"
#include "importers.hpp"
#include "tarnel/array/arrays/decimal/decimal.hpp"
#include "tarnel/array/arrays/extension/extension.hpp"
#include "tarnel/array/arrow/dtype_from_arrow.hpp"
#include "tarnel/array/arrow/from_arrow.hpp"

namespace tarnel::arrow_detail {

using arrow::TypeId;

// Each importer derives a logical type from the Arrow type and then wraps the producer's value
// bytes without converting them. Numbers and temporal values go through import_primitive_values,
// and temporal ones are then wrapped in an extension array carrying the unit and zone. Decimals
// take their byte range directly and build their validity separately. A failing step returns its
// error at once.
TarnelResult<ArrayRef> import_primitive(const ImportedArray& a, bool nullable) {
  TN_ASSIGN_OR_RETURN(PType ptype, ptype_try_from_arrow(a.data_type()));
  return import_primitive_values(a, ptype, nullable);
}

TarnelResult<ArrayRef> import_temporal(const ImportedArray& a, bool nullable) {
  const TypeId id = a.data_type().id();
  // Date32 and Time32 store 32-bit integers; Date64, Time64 and Timestamp store 64-bit ones.
  const PType storage = id == TypeId::Date32 || id == TypeId::Time32 ? PType::I32 : PType::I64;
  TN_ASSIGN_OR_RETURN(DType dtype, temporal_from_arrow(a.data_type(), nullable ? Nullability::Nullable
                                                                               : Nullability::NonNullable));
  TN_ASSIGN_OR_RETURN(ArrayRef values, import_primitive_values(a, storage, nullable));
  return ExtensionArray::try_new(dtype.as_extension(), std::move(values));
}

TarnelResult<ArrayRef> import_decimal(const ImportedArray& a, bool nullable) {
  const arrow::DataType& type = a.data_type();
  // NonNullable is just a placeholder here: the dtype serves to extract precision and scale, while
  // nullability reaches the array through the validity below.
  TN_ASSIGN_OR_RETURN(DType dtype, dtype_try_from_arrow_type(type, Nullability::NonNullable));
  TN_ASSIGN_OR_RETURN(DecimalDType decimal, DecimalDType::try_from_dtype(dtype));
  DecimalType values_type = DecimalType::I128;
  switch (type.id()) {
    case TypeId::Decimal32: values_type = DecimalType::I32; break;
    case TypeId::Decimal64: values_type = DecimalType::I64; break;
    case TypeId::Decimal128: values_type = DecimalType::I128; break;
    default: values_type = DecimalType::I256; break;
  }
  const uint64_t width = decimal_type_byte_width(values_type);
  // Offset and length count rows, so both are scaled to bytes. A Decimal128 array with offset 3
  // and length 5 starts at byte 48 and spans 80 bytes.
  TN_ASSIGN_OR_RETURN(ByteBuffer bytes, imported_bytes(a, 1, static_cast<uint64_t>(a.offset()) * width,
                                                       static_cast<uint64_t>(a.length()) * width,
                                                       std::min<uint64_t>(width, 16)));
  TN_ASSIGN_OR_RETURN(Validity validity, validity_from_arrow_nulls(a, nullable));
  return DecimalArray::new_unchecked_from_byte_buffer(BufferHandle(std::move(bytes)), values_type, decimal, validity);
}

}  // namespace tarnel::arrow_detail
