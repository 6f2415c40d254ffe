/*
 * Views a variant-typed scalar through a pointer to its nested value, where a null pointer stands
 * for a null variant.
 */
#include "tarnel/array/scalar/variant_scalar.hpp"

#include <fmt/format.h>

#include "tarnel/array/scalar/scalar.hpp"

namespace tarnel {

TarnelResult<VariantScalar> VariantScalar::try_from_scalar(const Scalar& scalar) {
  if (!scalar.dtype().is_variant()) {
    return TarnelError::other(fmt::format("Expected variant scalar, found {}", scalar.dtype()));
  }
  // The nested value is pointed to, not copied, so it must outlive the result.
  return VariantScalar(scalar.dtype(), scalar.value() ? &scalar.value()->as_variant() : nullptr);
}

void VariantScalar::fmt_display(std::string& out) const {
  if (value_ == nullptr) {
    out += "null";
    return;
  }
  out += "variant(";
  value_->fmt_display(out);
  out += ')';
}

}  // namespace tarnel
