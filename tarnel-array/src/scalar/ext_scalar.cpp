/*
 * Reads an extension scalar as its extension type plus a borrowed pointer to the stored value,
 * where a null pointer means null. The value is held in the form of the storage type, so
 * unwrapping and casting copy it unchanged and pair it with another dtype. Display is left to the
 * extension type, except for null.
 */
#include "tarnel/array/scalar/ext_scalar.hpp"

#include <fmt/format.h>

#include "tarnel/array/dtype/extension.hpp"
#include "tarnel/array/scalar/scalar.hpp"

namespace tarnel {

// The view points into `value`, so the caller's optional must outlive it.
TarnelResult<ExtScalar> ExtScalar::try_new(const DType& dtype, const std::optional<ScalarValue>& value) {
  if (!dtype.is_extension()) return TarnelError::other(fmt::format("Expected extension scalar, found {}", dtype));
  return ExtScalar(dtype, value ? &*value : nullptr);
}

Scalar ExtScalar::to_storage_scalar() const {
  std::optional<ScalarValue> value;
  if (value_ != nullptr) value = *value_;
  return tarnel_expect(Scalar::try_new(ext_dtype()->storage_dtype(), std::move(value)), "ExtScalar is invalid");
}

TarnelResult<Scalar> ExtScalar::cast(const DType& target) const {
  const ExtDType& ext = *ext_dtype();
  const auto refuse = [&] {
    return TarnelError::other(fmt::format("cannot cast extension dtype with id {} and storage type {} to {}",
                                          ext.id().as_str(), ext.storage_dtype(), target));
  };
  // Comes first, since the type matches below ignore nullability and would let a null through to a
  // non-nullable target.
  if (value_ == nullptr && !target.is_nullable()) return refuse();
  std::optional<ScalarValue> value;
  if (value_ != nullptr) value = *value_;
  if (ext.storage_dtype().eq_ignore_nullability(target)) return Scalar::try_new(target, std::move(value));
  // Another extension type is accepted when id, metadata and storage type agree, which leaves
  // nullability as the one permitted difference.
  if (target.is_extension()) {
    const ExtDType& other = *target.as_extension();
    if (other.id() == ext.id() && ext.metadata_eq(other) &&
        ext.storage_dtype().eq_ignore_nullability(other.storage_dtype())) {
      return Scalar::try_new(target, std::move(value));
    }
  }
  return refuse();
}

void ExtScalar::fmt_display(std::string& out) const {
  if (value_ == nullptr) {
    out += "null";
    return;
  }
  ext_dtype()->fmt_value(*value_, out);
}

}  // namespace tarnel
