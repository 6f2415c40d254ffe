/*
 * Gives a typed view of a decimal scalar: its type with precision and scale, and the unscaled
 * value if it is not null. Casts go to primitive or decimal types and leave the arithmetic to
 * DecimalValue, which does not know its scale and has to be handed the one kept here.
 */
#include "tarnel/array/scalar/decimal_scalar.hpp"

#include <fmt/format.h>

#include "tarnel/array/scalar/scalar.hpp"

namespace tarnel {

TarnelResult<DecimalScalar> DecimalScalar::try_new(const DType& dtype, const std::optional<ScalarValue>& value) {
  TN_ASSIGN_OR_RETURN(const DecimalDType decimal, DecimalDType::try_from_dtype(dtype));
  std::optional<DecimalValue> v;
  if (value) v = value->as_decimal();
  return DecimalScalar(dtype, decimal, v);
}

TarnelResult<Scalar> DecimalScalar::cast(const DType& target) const {
  if (target.is_primitive()) {
    // Nulls are handled here too, so this cast also works when it is not reached through
    // Scalar::cast.
    if (!value_) return Scalar::null(target);
    const PType ptype = target.as_ptype();
    TN_ASSIGN_OR_RETURN(const PValue v, value_->to_primitive(decimal_.scale(), ptype));
    return Scalar::primitive(v, ptype, target.nullability());
  }
  if (target.is_decimal()) {
    if (!value_) return Scalar::null(target);
    TN_ASSIGN_OR_RETURN(const DecimalValue v, value_->to_decimal(decimal_.scale(), target.as_decimal()));
    return Scalar::try_new(target, ScalarValue::decimal(v));
  }
  return TarnelError::other(fmt::format(
      "Cannot cast decimal to {}: decimal scalars can only be cast to decimal or primitive numeric types", target));
}

void DecimalScalar::fmt_display(std::string& out) const {
  if (!value_) {
    out += "null";
    return;
  }
  // The number printed is the unscaled one: 123.45 held in 32 bits appears as decimal32(12345,
  // precision=5, scale=2).
  fmt::format_to(std::back_inserter(out), "decimal{}({}, precision={}, scale={})",
                 8u << static_cast<unsigned>(value_->decimal_type()), value_->to_i256().to_string(),
                 decimal_.precision(), decimal_.scale());
}

}  // namespace tarnel
