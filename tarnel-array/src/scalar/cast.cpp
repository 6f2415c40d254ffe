// `Scalar::cast`: the rules shared by every kind run first, in this order
// (identity, nullability alone, nulls, extension targets); the rest is the
// cast of the source kind's view.

#include <fmt/format.h>

#include "tarnel/array/dtype/extension.hpp"
#include "tarnel/array/scalar/scalar.hpp"

namespace tarnel {

TarnelResult<Scalar> Scalar::cast(const DType& target) const {
  if (dtype_ == target) return *this;
  if (dtype_.eq_ignore_nullability(target)) return try_new(target, value_);
  if (!value_ || dtype_.is_null()) {
    if (target.is_nullable()) return try_new(target, std::nullopt);
    return TarnelError::other(fmt::format("Cannot cast null to {}: target type is non-nullable", target));
  }
  if (target.is_extension()) {
    TN_ASSIGN_OR_RETURN(Scalar storage, cast(target.as_extension()->storage_dtype()));
    return try_new(target, std::move(storage).into_value());
  }
  switch (dtype_.kind()) {
    case DTypeKind::Bool: return as_bool().cast(target);
    case DTypeKind::Primitive: return as_primitive().cast(target);
    case DTypeKind::Decimal: return as_decimal().cast(target);
    case DTypeKind::Utf8: return as_utf8().cast(target);
    case DTypeKind::Binary: return as_binary().cast(target);
    case DTypeKind::List:
    case DTypeKind::FixedSizeList: return as_list().cast(target);
    case DTypeKind::Struct: return as_struct().cast(target);
    case DTypeKind::Extension: return as_extension().cast(target);
    case DTypeKind::Variant:
      return TarnelError::other(fmt::format("Variant scalars can't be cast to {}", target));
    case DTypeKind::Union:
    case DTypeKind::Null:
      break;
  }
  // A union scalar is always null, so it never gets here; keep it an error anyway.
  return TarnelError::other(fmt::format("Cannot cast {} scalar to {}", dtype_, target));
}

}  // namespace tarnel
