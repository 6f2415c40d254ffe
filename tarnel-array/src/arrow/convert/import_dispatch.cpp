// The import dispatch over Arrow data types, with the validity of every node
// and the two smallest arms (Null and Boolean).

#include <fmt/format.h>

#include "importers.hpp"
#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/arrays/null/null.hpp"
#include "tarnel/array/arrow/from_arrow.hpp"
#include "tarnel/buffer/bit_buffer.hpp"

namespace tarnel {

using arrow::ImportedArray;
using arrow::TypeId;

// The validity that goes with a node's values, chosen by what the target allows and by the null
// count. A non-nullable target accepts a bitmap as long as it marks no nulls, and fails otherwise.
// A nullable target gets a constant form where possible, and a bool array of valid bits only for a
// mix of nulls and values.
TarnelResult<Validity> validity_from_arrow_nulls(const ImportedArray& a, bool nullable) {
  const std::optional<ArrowBooleanBuffer> bits = a.validity();
  if (!nullable) {
    if (!bits || a.null_count() == 0) return Validity::non_nullable();
    return TarnelError::other(fmt::format(
        "Cannot convert an Arrow array containing {} nulls into a non-nullable Tarnel array", a.null_count()));
  }
  // This comes before the comparison with the length, so an empty nullable array, where both
  // counts are 0, is all valid and not all invalid.
  if (!bits || a.null_count() == 0) return Validity::all_valid();
  if (a.null_count() == a.length()) return Validity::all_invalid();
  TN_ASSIGN_OR_RETURN(BitBuffer valid, BitBuffer::from_arrow(*bits));
  // The mask itself has no nulls, hence its non-nullable validity.
  TN_ASSIGN_OR_RETURN(BoolArray array, BoolArray::try_new(std::move(valid), Validity::non_nullable()));
  return Validity::from_array(std::move(array).into_array());
}

namespace {

// There is no bitmap to consult, as every row is null. A non-nullable target is therefore refused
// even for zero rows.
TarnelResult<ArrayRef> import_null(const ImportedArray& a, bool nullable) {
  if (!nullable) return TarnelError::other("Cannot convert an Arrow NullArray into a non-nullable Tarnel array");
  return NullArray::make(static_cast<uint64_t>(a.length()));
}

TarnelResult<ArrayRef> import_bool(const ImportedArray& a, bool nullable) {
  // Booleans are packed one per bit, so offset and length go in as bit counts and are not scaled
  // to bytes as the other fixed-width imports do.
  TN_ASSIGN_OR_RETURN(BitBuffer bits, BitBuffer::from_arrow(ArrowBooleanBuffer{
                                          a.buffer(1), static_cast<uint64_t>(a.offset()),
                                          static_cast<uint64_t>(a.length())}));
  TN_ASSIGN_OR_RETURN(Validity validity, validity_from_arrow_nulls(a, nullable));
  TN_ASSIGN_OR_RETURN(BoolArray array, BoolArray::try_new(std::move(bits), std::move(validity)));
  return std::move(array).into_array();
}

TarnelError not_implemented(const arrow::DataType& type) {
  return TarnelError::other(fmt::format("Array encoding not implemented for Arrow data type {}", type));
}

}  // namespace

// Picks the importer by the array's own type. Nested types recurse through the callback handed to
// their importer, which decides how each child's nullability is treated; an error at any depth
// ends the import.
TarnelResult<ArrayRef> from_arrow(const ImportedArray& a, bool nullable) {
  using namespace arrow_detail;
  const arrow::DataType& type = a.data_type();
  switch (type.id()) {
    case TypeId::Null: return import_null(a, nullable);
    case TypeId::Boolean: return import_bool(a, nullable);
    case TypeId::Int8:
    case TypeId::Int16:
    case TypeId::Int32:
    case TypeId::Int64:
    case TypeId::UInt8:
    case TypeId::UInt16:
    case TypeId::UInt32:
    case TypeId::UInt64:
    case TypeId::Float16:
    case TypeId::Float32:
    case TypeId::Float64: return import_primitive(a, nullable);
    case TypeId::Timestamp:
    case TypeId::Date32:
    case TypeId::Date64:
    case TypeId::Time32:
    case TypeId::Time64: return import_temporal(a, nullable);
    case TypeId::Decimal32:
    case TypeId::Decimal64:
    case TypeId::Decimal128:
    case TypeId::Decimal256: return import_decimal(a, nullable);
    case TypeId::Binary:
    case TypeId::LargeBinary:
    case TypeId::Utf8:
    case TypeId::LargeUtf8: return import_varbin(a, nullable);
    case TypeId::BinaryView:
    case TypeId::Utf8View: return import_views(a, nullable);
    case TypeId::List:
    case TypeId::LargeList:
    case TypeId::ListView:
    case TypeId::LargeListView:
    case TypeId::FixedSizeList:
      // Elements follow their field's nullability and go directly to from_arrow, without the null
      // removal that struct columns get.
      return import_list(a, type.element_field(), nullable, [](const ImportedArray& child, const arrow::Field& field) {
        return from_arrow(child, field.nullable());
      });
    case TypeId::Struct: return import_struct(a, type.fields(), nullable, from_arrow_column);
    case TypeId::Dictionary:
      // Keys are checked here, before import_dictionary runs, so that it is only reached with
      // integer keys.
      if (!type.index_type().is_integer())
        return TarnelError::other(fmt::format("Unsupported dictionary key type: {}", type.index_type()));
      return import_dictionary(a, nullable);
    default: return not_implemented(type);
  }
}

// Imports a struct's child under its field. Nulls in a column whose field is non-nullable are
// removed first, since from_arrow would otherwise reject them through validity_from_arrow_nulls.
TarnelResult<ArrayRef> from_arrow_column(const ImportedArray& column, const arrow::Field& field) {
  if (column.null_count() == 0 || field.nullable()) return from_arrow(column, field.nullable());
  TN_ASSIGN_OR_RETURN(ImportedArray stripped, arrow::remove_arrow_nulls(column));
  return from_arrow(stripped, false);
}

TarnelResult<ArrayRef> from_arrow_record_batch(const ImportedArray& batch, bool nullable) {
  // The type is tested first because the fields are read from it below.
  if (batch.data_type().id() != TypeId::Struct)
    return TarnelError::other(fmt::format("A record batch must be a struct array, not {}", batch.data_type()));
  return arrow_detail::import_struct(batch, batch.data_type().fields(), nullable, from_arrow_column);
}

}  // namespace tarnel
