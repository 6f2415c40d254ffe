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

namespace {

bool has_builder(const DType& dtype) {
  switch (dtype.kind()) {
    case DTypeKind::Union:
    case DTypeKind::Variant:
      return false;
    case DTypeKind::List:
    case DTypeKind::FixedSizeList:
      return has_builder(dtype.element_type());
    case DTypeKind::Struct:
      for (size_t i = 0; i < dtype.as_struct_fields().size(); ++i) {
        const std::optional<DType> field = dtype.as_struct_fields().field_by_index(i);
        if (!field || !has_builder(*field)) return false;
      }
      return true;
    case DTypeKind::Extension:
      return has_builder(dtype.as_extension()->storage_dtype());
    default:
      return true;
  }
}

}  // namespace

TarnelResult<std::unique_ptr<ArrayBuilder>> try_builder_with_capacity(const DType& dtype, uint64_t capacity) {
  if (!has_builder(dtype)) return TarnelError::not_implemented("builder_with_capacity", dtype.to_string());
  return builder_with_capacity(dtype, capacity);
}

}  // namespace tarnel
