// Zero and default values of each type, and the zero test.

#include <fmt/format.h>

#include "scalar_internal.hpp"
#include "tarnel/array/scalar/scalar.hpp"

namespace tarnel {

using scalar_detail::panic_other;
using scalar_detail::resolve_field;

// Builds the zero by recursing over the dtype. Nullability is not consulted at any level, so a
// nullable field gets a real zero here, where default_value gives null.
ScalarValue ScalarValue::zero_value(const DType& dtype) {
  switch (dtype.kind()) {
    case DTypeKind::Null: panic_other("Null dtype has no zero value");
    case DTypeKind::Union: panic_other("Union dtype has no zero value");
    case DTypeKind::Bool: return boolean(false);
    case DTypeKind::Primitive:
      return match_each_ptype(dtype.as_ptype(), []<class T>() { return primitive(PValue(T{})); });
    case DTypeKind::Decimal:
      // The precision selects the storage type of the zero, so equal zeros of different precisions
      // may be stored differently.
      return decimal(DecimalValue::zero(decimal_type_for_precision(dtype.as_decimal().precision())));
    case DTypeKind::Utf8: return utf8(BufferString());
    case DTypeKind::Binary: return binary(ByteBuffer());
    case DTypeKind::List: return tuple({});
    case DTypeKind::FixedSizeList: {
      // The element is built once, even for size 0, and then copied: a size of 3 over int32 gives
      // (0, 0, 0).
      const ScalarValue element = zero_value(dtype.element_type());
      return tuple(Tuple(dtype.list_size(), element));
    }
    case DTypeKind::Struct: {
      Tuple fields;
      for (const FieldDType& field : dtype.as_struct_fields().dtypes()) fields.emplace_back(zero_value(resolve_field(field)));
      return tuple(std::move(fields));
    }
    case DTypeKind::Variant: return variant(Scalar());
    // An extension value is represented as a plain value of its storage dtype, with no wrapper of
    // its own.
    case DTypeKind::Extension: return zero_value(dtype.as_extension()->storage_dtype());
  }
  panic_other("unknown dtype kind");
}

// An empty optional means null, the default of a nullable dtype. For a struct of an int32 and a
// nullable int32 this gives (0, null), while zero_value gives (0, 0).
std::optional<ScalarValue> ScalarValue::default_value(const DType& dtype) {
  if (dtype.is_nullable()) return std::nullopt;
  // Nullability was tested on the outer dtype first; from here on the storage dtype decides, so an
  // extension over a struct takes the struct branch.
  const DType& storage = scalar_detail::storage_of(dtype);
  if (storage.is_fixed_size_list()) {
    return tuple(Tuple(storage.list_size(), default_value(storage.element_type())));
  }
  if (storage.is_struct()) {
    Tuple fields;
    for (const FieldDType& field : storage.as_struct_fields().dtypes()) fields.push_back(default_value(resolve_field(field)));
    return tuple(std::move(fields));
  }
  return zero_value(storage);
}

namespace {

// None for a null value; a present value of a nested null is not zero.
std::optional<bool> is_zero_value(const DType& dtype, const std::optional<ScalarValue>& value) {
  if (!value) return std::nullopt;
  const auto all_zero = [](const DType& element_dtype, const std::optional<ScalarValue>& element) {
    // A null child counts as not zero, so the struct value (0, null) is not zero even though it
    // can be a default value.
    return is_zero_value(element_dtype, element).value_or(false);
  };
  switch (dtype.kind()) {
    case DTypeKind::Null: tarnel_panic(TarnelError::assertion_failed("non-null value somehow had `DType::Null`"));
    case DTypeKind::Bool: return !value->as_bool();
    case DTypeKind::Primitive: return value->as_primitive().is_zero();
    case DTypeKind::Decimal: return value->as_decimal().to_i256().is_zero();
    case DTypeKind::Utf8: return value->as_utf8().is_empty();
    case DTypeKind::Binary: return value->as_binary().is_empty();
    // Only the length matters: a list holding a single 0 is not zero.
    case DTypeKind::List: return value->as_tuple().empty();
    case DTypeKind::FixedSizeList: {
      const DType& element = dtype.element_type();
      for (const auto& e : value->as_tuple()) {
        if (!all_zero(element, e)) return false;
      }
      return true;
    }
    case DTypeKind::Struct: {
      const auto dtypes = dtype.as_struct_fields().dtypes();
      const ScalarValue::Tuple& fields = value->as_tuple();
      // The shorter of the two sequences bounds the loop, so neither is indexed past its end. A
      // struct without fields is zero.
      for (size_t i = 0; i < fields.size() && i < dtypes.size(); ++i) {
        if (!all_zero(resolve_field(dtypes[i]), fields[i])) return false;
      }
      return true;
    }
    case DTypeKind::Variant: {
      const Scalar& nested = value->as_variant();
      // Unlike a null struct field, a null nested scalar makes the variant zero.
      return nested.is_null() || nested.is_zero().value_or(false);
    }
    case DTypeKind::Extension: return is_zero_value(dtype.as_extension()->storage_dtype(), value);
    case DTypeKind::Union: return false;
  }
  return false;
}

}  // namespace

std::optional<bool> Scalar::is_zero() const { return is_zero_value(dtype_, value_); }

}  // namespace tarnel
