#pragma once
// `BinaryScalar`: the view of a Binary scalar, borrowed from it.

#include <optional>
#include <string>

#include "tarnel/array/dtype/dtype.hpp"
#include "tarnel/array/scalar/scalar_value.hpp"

namespace tarnel {

class Scalar;

class BinaryScalar {
 public:
  // "Can only construct binary scalar from binary dtype, found {}" for another kind.
  static TarnelResult<BinaryScalar> try_new(const DType& dtype, const std::optional<ScalarValue>& value);

  const DType& dtype() const noexcept { return *dtype_; }
  // Null for a null scalar.
  const ByteBuffer* value() const noexcept { return value_; }
  bool is_null() const noexcept { return value_ == nullptr; }

  // To Binary of either nullability only; nulls are handled by `Scalar::cast`.
  TarnelResult<Scalar> cast(const DType& target) const;

  // "null", or the bytes in double quotes as hexadecimal numbers without
  // leading zeros separated by blanks: "1 ab 0".
  void fmt_display(std::string& out) const;

 private:
  BinaryScalar(const DType& dtype, const ByteBuffer* value) noexcept : dtype_(&dtype), value_(value) {}
  const DType* dtype_;
  const ByteBuffer* value_;
};

}  // namespace tarnel
