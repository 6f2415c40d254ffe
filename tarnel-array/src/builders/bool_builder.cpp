/*
 * Builds boolean arrays from two parallel parts, a bit buffer of values and a lazily built
 * validity. Each append must add the same number of rows to both, and finish stops if their
 * lengths differ.
 */
#include "tarnel/array/builders/bool_builder.hpp"

#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/scalar/scalar.hpp"
#include "tarnel/error/stop.hpp"
#include "tarnel/mask/mask.hpp"

namespace tarnel {

BoolBuilder::BoolBuilder(Nullability nullability, uint64_t capacity)
    : dtype_(DType::boolean(nullability)), values_(BitBufferMut::with_capacity(capacity)), validity_(capacity) {}

void BoolBuilder::append_zeros(uint64_t n) {
  values_.append_n(false, n);
  validity_.append_non_nulls(n);
}

void BoolBuilder::append_nulls_unchecked(uint64_t n) {
  if (!dtype_.is_nullable()) tarnel_stop("cannot append null to non-nullable builder");
  // Nulls still take a value bit, a false placeholder, so that row i stays at bit i.
  values_.append_n(false, n);
  validity_.append_nulls(n);
}

TarnelResult<void> BoolBuilder::append_scalar(const Scalar& scalar) {
  if (!(scalar.dtype() == dtype_)) {
    return TarnelError::other(fmt::format("BoolBuilder expected scalar with dtype {}, got {}", dtype_, scalar.dtype()));
  }
  const std::optional<bool> value = scalar.as_bool().value();
  if (value) {
    append_value(*value);
  } else {
    append_nulls(1);
  }
  return ok();
}

void BoolBuilder::reserve(uint64_t additional) {
  values_.reserve(additional);
  validity_.reserve(additional);
}

// Replaces the validity of the existing rows instead of adding to it; the values are untouched.
void BoolBuilder::set_validity_unchecked(const Mask& validity) { validity_ = LazyBitBufferBuilder::from_mask(validity); }

ArrayRef BoolBuilder::finish() {
  if (validity_.len() != values_.len()) {
    assert_eq(validity_.len(), values_.len(), "Null count and value count should match when calling BoolBuilder::finish.");
  }
  // The exchange leaves a valid empty buffer behind instead of a moved-from one.
  BitBuffer bits = std::exchange(values_, BitBufferMut::empty()).freeze();
  Validity validity = validity_.finish_validity(dtype_.nullability());
  return BoolArray::make(std::move(bits), std::move(validity)).into_array();
}

}  // namespace tarnel
