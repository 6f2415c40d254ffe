/*
 * Gives a typed view of a boolean scalar, with an empty optional for null, that can be cast and
 * printed. The view holds its own copy of the bool.
 */
#include "tarnel/array/scalar/bool_scalar.hpp"

#include <fmt/format.h>

#include "tarnel/array/scalar/scalar.hpp"

namespace tarnel {

TarnelResult<BoolScalar> BoolScalar::try_new(const DType& dtype, const std::optional<ScalarValue>& value) {
  if (!dtype.is_boolean()) return TarnelError::other(fmt::format("Expected bool scalar, found {}", dtype));
  std::optional<bool> v;
  if (value) v = value->as_bool();
  return BoolScalar(dtype, v);
}

TarnelResult<Scalar> BoolScalar::cast(const DType& target) const {
  if (!target.is_boolean()) {
    return TarnelError::other(fmt::format(
        "Cannot cast bool to {}: boolean scalars can only be cast to boolean types with different nullability",
        target));
  }
  // Nulls must be settled before this call, as Scalar::cast does; a null here is a broken
  // precondition, not an error result.
  const bool v = tarnel_expect(value_, "nullness handled in Scalar::cast");
  return tarnel_expect(Scalar::try_new(DType::boolean(target.nullability()), ScalarValue::boolean(v)),
                       "unable to construct a boolean `Scalar`");
}

void BoolScalar::fmt_display(std::string& out) const {
  // Emptiness is tested before the bool is read, so false and null stay distinct.
  if (!value_) {
    out += "null";
  } else {
    out += *value_ ? "true" : "false";
  }
}

}  // namespace tarnel
