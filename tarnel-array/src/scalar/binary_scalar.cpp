/*
 * Gives a typed view of a binary scalar that can be cast and printed. try_new keeps a pointer into
 * the given value, or nullptr for null, so that value must outlive the view. cast can only change
 * nullability and expects Scalar::cast to have dealt with nulls.
 */
#include "tarnel/array/scalar/binary_scalar.hpp"

#include <fmt/format.h>

#include "tarnel/array/scalar/scalar.hpp"

namespace tarnel {

TarnelResult<BinaryScalar> BinaryScalar::try_new(const DType& dtype, const std::optional<ScalarValue>& value) {
  if (!dtype.is_binary()) {
    return TarnelError::other(fmt::format("Can only construct binary scalar from binary dtype, found {}", dtype));
  }
  return BinaryScalar(dtype, value ? &value->as_binary() : nullptr);
}

TarnelResult<Scalar> BinaryScalar::cast(const DType& target) const {
  if (!target.is_binary()) {
    return TarnelError::other(fmt::format(
        "Cannot cast binary to {}: binary scalars can only be cast to binary types with different nullability",
        target));
  }
  const ByteBuffer* v = tarnel_expect(value_ ? std::optional(value_) : std::nullopt, "nullness handled in Scalar::cast");
  return Scalar::try_new(target, ScalarValue::binary(*v));
}

void BinaryScalar::fmt_display(std::string& out) const {
  if (value_ == nullptr) {
    out += "null";
    return;
  }
  out += '"';
  bool first = true;
  for (uint8_t b : value_->as_slice()) {
    if (!first) out += ' ';
    first = false;
    // Bytes are not padded to two digits: 0x0a 0xff prints as "a ff", and the space keeps them
    // apart.
    fmt::format_to(std::back_inserter(out), "{:x}", b);
  }
  out += '"';
}

}  // namespace tarnel
