/*
 * Turns a constant LIKE pattern into plain bytes for fsst_like. Text and binary scalars are both
 * copied out, so the result does not depend on the scalar's lifetime; a non-constant, null or
 * other typed operand gives an empty optional.
 */
#include "compute/fsst_constant.hpp"

#include <tarnel/array/arrays/constant/constant.hpp>
#include <tarnel/array/scalar/binary_scalar.hpp>
#include <tarnel/array/scalar/scalar.hpp>
#include <tarnel/array/scalar/utf8_scalar.hpp>

namespace tarnel::fsst {

std::optional<ConstantBytes> constant_bytes(const ArrayRef& operand) {
  const std::optional<Scalar> scalar = as_constant(operand);
  if (!scalar || scalar->is_null()) return std::nullopt;
  // Nullability is read from the operand's type, since a non-null value can still have a nullable
  // type.
  const bool nullable = operand.dtype().is_nullable();
  if (const std::optional<Utf8Scalar> text = scalar->as_utf8_opt()) {
    if (text->value() == nullptr) return std::nullopt;
    const std::string_view s = text->value()->as_str();
    return ConstantBytes{std::vector<uint8_t>(s.begin(), s.end()), nullable};
  }
  if (const std::optional<BinaryScalar> bin = scalar->as_binary_opt()) {
    if (bin->value() == nullptr) return std::nullopt;
    return ConstantBytes{std::vector<uint8_t>(bin->value()->begin(), bin->value()->end()), nullable};
  }
  return std::nullopt;
}

}  // namespace tarnel::fsst
