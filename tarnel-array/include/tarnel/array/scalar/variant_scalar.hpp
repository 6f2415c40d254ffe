#pragma once
// `VariantScalar`: the view of a Variant scalar, borrowed from it. A present
// value is a nested scalar with its own type.

#include <string>

#include "tarnel/array/dtype/dtype.hpp"
#include "tarnel/array/scalar/scalar_value.hpp"

namespace tarnel {

class Scalar;

class VariantScalar {
 public:
  // "Expected variant scalar, found {}" for a scalar of another kind.
  static TarnelResult<VariantScalar> try_from_scalar(const Scalar& scalar);

  const DType& dtype() const noexcept { return *dtype_; }
  // The nested scalar, null for a null variant scalar.
  const Scalar* value() const noexcept { return value_; }
  bool is_null() const noexcept { return value_ == nullptr; }

  // "null" or "variant(" the nested scalar ")"
  void fmt_display(std::string& out) const;

 private:
  VariantScalar(const DType& dtype, const Scalar* value) noexcept : dtype_(&dtype), value_(value) {}
  const DType* dtype_;
  const Scalar* value_;
};

}  // namespace tarnel
