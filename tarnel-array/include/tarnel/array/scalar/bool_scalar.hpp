#pragma once
// `BoolScalar`: the view of a Bool scalar, borrowed from it.

#include <optional>
#include <string>

#include "tarnel/array/dtype/dtype.hpp"
#include "tarnel/array/scalar/scalar_value.hpp"

namespace tarnel {

class Scalar;

class BoolScalar {
 public:
  // "Expected bool scalar, found {}" for a type of another kind.
  static TarnelResult<BoolScalar> try_new(const DType& dtype, const std::optional<ScalarValue>& value);

  const DType& dtype() const noexcept { return *dtype_; }
  std::optional<bool> value() const noexcept { return value_; }
  bool is_null() const noexcept { return !value_.has_value(); }

  // To Bool of either nullability only; nulls are handled by `Scalar::cast`.
  TarnelResult<Scalar> cast(const DType& target) const;

  // "null", "true" or "false"
  void fmt_display(std::string& out) const;

 private:
  BoolScalar(const DType& dtype, std::optional<bool> value) noexcept : dtype_(&dtype), value_(value) {}
  const DType* dtype_;
  std::optional<bool> value_;
};

}  // namespace tarnel
