#pragma once
// `DecimalScalar`: the view of a Decimal scalar: its precision and scale and
// the optional unscaled value.

#include <optional>
#include <string>

#include "tarnel/array/dtype/dtype.hpp"
#include "tarnel/array/scalar/decimal_value.hpp"
#include "tarnel/array/scalar/scalar_value.hpp"

namespace tarnel {

class Scalar;

class DecimalScalar {
 public:
  // "Cannot convert DType {} into DecimalType" for a type of another kind.
  static TarnelResult<DecimalScalar> try_new(const DType& dtype, const std::optional<ScalarValue>& value);

  const DType& dtype() const noexcept { return *dtype_; }
  DecimalDType decimal_dtype() const noexcept { return decimal_; }
  const std::optional<DecimalValue>& value() const noexcept { return value_; }
  bool is_null() const noexcept { return !value_.has_value(); }

  // To a primitive type (the number, range checked for integers) or to a
  // decimal type (rescaled and fitted to its precision).
  TarnelResult<Scalar> cast(const DType& target) const;

  // "null" or "decimal32(12345, precision=7, scale=2)", named by the width
  // the value is stored in.
  void fmt_display(std::string& out) const;

 private:
  DecimalScalar(const DType& dtype, DecimalDType decimal, std::optional<DecimalValue> value) noexcept
      : dtype_(&dtype), decimal_(decimal), value_(value) {}
  const DType* dtype_;
  DecimalDType decimal_;
  std::optional<DecimalValue> value_;
};

}  // namespace tarnel
