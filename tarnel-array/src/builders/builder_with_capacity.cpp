// Creation of a builder for a logical type: one line per builder kind.
#include "tarnel/array/builders/array_builder.hpp"
#include "tarnel/array/builders/bool_builder.hpp"
#include "tarnel/array/builders/decimal_builder.hpp"
#include "tarnel/array/builders/extension_builder.hpp"
#include "tarnel/array/builders/fixed_size_list_builder.hpp"
#include "tarnel/array/builders/listview_builder.hpp"
#include "tarnel/array/builders/null_builder.hpp"
#include "tarnel/array/builders/primitive_builder.hpp"
#include "tarnel/array/builders/struct_builder.hpp"
#include "tarnel/array/builders/varbinview_builder.hpp"
#include "tarnel/array/dtype/extension.hpp"
#include "tarnel/buffer/buffer_mut.hpp"

namespace tarnel {

std::unique_ptr<ArrayBuilder> builder_with_capacity(const DType& dtype, uint64_t capacity) {
  switch (dtype.kind()) {
    case DTypeKind::Null:
      return std::make_unique<NullBuilder>();
    case DTypeKind::Bool:
      return BoolBuilder::with_capacity(dtype.nullability(), capacity);
    case DTypeKind::Primitive:
      return match_each_ptype(dtype.as_ptype(), [&]<class T>() -> std::unique_ptr<ArrayBuilder> {
        return PrimitiveBuilder<T>::with_capacity(dtype.nullability(), capacity);
      });
    case DTypeKind::Decimal:
      return DecimalBuilder::with_capacity(capacity, dtype.as_decimal(), dtype.nullability());
    case DTypeKind::Utf8:
    case DTypeKind::Binary:
      return VarBinViewBuilder::with_capacity(dtype, capacity);
    case DTypeKind::List:
      // Room for one element per row: a guess that would grow with every
      // level of nesting (twice as many, say) reserves for lists nested 23
      // deep more than the address space holds, whatever the rows hold.
      return ListViewBuilder<uint64_t, uint64_t>::with_capacity(dtype.element_type(), dtype.nullability(),
                                                                capacity, capacity);
    case DTypeKind::FixedSizeList:
      return FixedSizeListBuilder::with_capacity(dtype.element_type(), dtype.list_size(), dtype.nullability(), capacity);
    case DTypeKind::Struct:
      return StructBuilder::with_capacity(dtype, capacity);
    case DTypeKind::Extension:
      return ExtensionBuilder::with_capacity(dtype, capacity);
    case DTypeKind::Union:
      tarnel_panic(TarnelError::not_implemented("builder_with_capacity", "Union"));
    case DTypeKind::Variant:
      tarnel_stop("not implemented");
    default:
      break;
  }
  // Kinds whose builders have not landed yet.
  tarnel_panic(TarnelError::not_implemented("builder_with_capacity", dtype.to_string()));
}

bool builder_exists_for(const DType& dtype) {
  switch (dtype.kind()) {
    case DTypeKind::Union:
    case DTypeKind::Variant:
      return false;
    case DTypeKind::List:
    case DTypeKind::FixedSizeList:
      return builder_exists_for(dtype.element_type());
    case DTypeKind::Struct:
      for (const FieldDType& field : dtype.as_struct_fields().dtypes()) {
        TarnelResult<DType> decoded = field.value();
        if (!decoded.ok() || !builder_exists_for(*decoded)) return false;
      }
      return true;
    case DTypeKind::Extension:
      return builder_exists_for(dtype.as_extension()->storage_dtype());
    default:
      return true;
  }
}

namespace {

uint64_t saturating_mul(uint64_t a, uint64_t b) {
  uint64_t out = 0;
  return __builtin_mul_overflow(a, b, &out) ? UINT64_MAX : out;
}

uint64_t saturating_add(uint64_t a, uint64_t b) {
  uint64_t out = 0;
  return __builtin_add_overflow(a, b, &out) ? UINT64_MAX : out;
}

// Bits that a builder of `dtype` reserves per row of capacity, over all its
// buffers and nested builders.
uint64_t reserved_bits_per_row(const DType& dtype) {
  const uint64_t validity = dtype.is_nullable() ? 1 : 0;
  switch (dtype.kind()) {
    case DTypeKind::Null: return 0;
    case DTypeKind::Bool: return 1 + validity;
    case DTypeKind::Primitive: return 8 * ptype_byte_width(dtype.as_ptype()) + validity;
    case DTypeKind::Decimal:
      return 8 * decimal_type_byte_width(decimal_type_for_precision(dtype.as_decimal().precision())) + validity;
    case DTypeKind::Utf8:
    case DTypeKind::Binary: return 8 * sizeof(BinaryView) + validity;
    case DTypeKind::List:
      // Offsets and sizes of 64 bits, and room for one element per row.
      return saturating_add(128 + validity, reserved_bits_per_row(dtype.element_type()));
    case DTypeKind::FixedSizeList:
      return saturating_add(validity, saturating_mul(dtype.list_size(), reserved_bits_per_row(dtype.element_type())));
    case DTypeKind::Struct: {
      uint64_t bits = validity;
      for (const FieldDType& field : dtype.as_struct_fields().dtypes()) {
        TarnelResult<DType> decoded = field.value();
        if (decoded.ok()) bits = saturating_add(bits, reserved_bits_per_row(*decoded));
      }
      return bits;
    }
    case DTypeKind::Extension: return reserved_bits_per_row(dtype.as_extension()->storage_dtype());
    default: return 0;
  }
}

}  // namespace

// The capacity may be a row count read from a file: one the builders could
// not reserve is an error here, before any of them allocates through a
// path that stops.
TarnelResult<std::unique_ptr<ArrayBuilder>> try_builder_with_capacity(const DType& dtype, uint64_t capacity) {
  if (!builder_exists_for(dtype)) return TarnelError::not_implemented("builder_with_capacity", dtype.to_string());
  TN_TRY(check_allocation(saturating_mul(capacity, reserved_bits_per_row(dtype)) / 8, 1));
  return builder_with_capacity(dtype, capacity);
}

}  // namespace tarnel
