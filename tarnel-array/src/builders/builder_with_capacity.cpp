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
      return ListViewBuilder<uint64_t, uint64_t>::with_capacity(dtype.element_type(), dtype.nullability(),
                                                                capacity * 2, capacity);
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

TarnelResult<std::unique_ptr<ArrayBuilder>> try_builder_with_capacity(const DType& dtype, uint64_t capacity) {
  if (!builder_exists_for(dtype)) return TarnelError::not_implemented("builder_with_capacity", dtype.to_string());
  return builder_with_capacity(dtype, capacity);
}

}  // namespace tarnel
