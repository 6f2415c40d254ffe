#pragma once
// The constant side of a comparison with a float column, as both ALP
// encodings' kernels read it.
#include <optional>

#include <tarnel/array/arrays/constant/constant.hpp>
#include <tarnel/array/scalar/primitive_scalar.hpp>

namespace tarnel::alp {

// The constant's value when it is a present value of exactly the array's
// float type; none otherwise.
template <class T>
std::optional<T> constant_value(const ArrayRef& operand) {
  const std::optional<Scalar> constant = as_constant(operand);
  if (!constant || !constant->dtype().is_primitive() || constant->dtype().as_ptype() != ptype_of<T>) {
    return std::nullopt;
  }
  const std::optional<PValue> value = constant->as_primitive().pvalue();
  if (!value) return std::nullopt;
  return value->template get<T>();
}

}  // namespace tarnel::alp
