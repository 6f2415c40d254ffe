// Equality and ordering of scalars and values.

#include <algorithm>
#include <compare>

#include "scalar_internal.hpp"
#include "tarnel/array/scalar/scalar.hpp"

namespace tarnel {

namespace {

// Bytes compare as unsigned numbers, and a prefix sorts before the longer string: {1, 2} is below
// {1, 2, 0}.
std::partial_ordering compare_bytes(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  return std::lexicographical_compare_three_way(a.begin(), a.end(), b.begin(), b.end());
}

std::span<const uint8_t> bytes_of(const BufferString& s) { return s.inner().as_slice(); }

std::partial_ordering compare_tuples(const DType& dtype, const ScalarValue::Tuple& a, const ScalarValue::Tuple& b) {
  const DType& storage = scalar_detail::storage_of(dtype);
  if (storage.is_list() || storage.is_fixed_size_list()) {
    const DType& element = storage.element_type();
    // The first differing element decides and length only breaks a tie: [1, 3] is above [1, 2, 9],
    // while [1, 2] is below it. An unordered element also ends the comparison, as it is not
    // equivalent.
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
      const std::partial_ordering c = ScalarValue::partial_cmp(element, a[i], b[i]);
      if (c != std::partial_ordering::equivalent) return c;
    }
    return a.size() <=> b.size();
  }
  if (storage.is_struct()) {
    const StructFields& fields = storage.as_struct_fields();
    const size_t n = fields.names().size();
    // This guards the indexing below: a tuple whose size does not match the struct type has no
    // order instead of being read past its end.
    if (a.size() != n || b.size() != n || fields.dtypes().size() != n) return std::partial_ordering::unordered;
    for (size_t i = 0; i < n; ++i) {
      const DType field = scalar_detail::resolve_field(fields.dtypes()[i]);
      const std::partial_ordering c = ScalarValue::partial_cmp(field, a[i], b[i]);
      if (c != std::partial_ordering::equivalent) return c;
    }
    return std::partial_ordering::equivalent;
  }
  return std::partial_ordering::unordered;
}

}  // namespace

std::partial_ordering ScalarValue::partial_cmp(const DType& dtype, const std::optional<ScalarValue>& a,
                                               const std::optional<ScalarValue>& b) {
  // Null sorts before every value, and two nulls are equivalent, because false orders below true.
  if (!a || !b) return a.has_value() <=> b.has_value();
  // The accessors below are used on both sides by the kind of a, so the kinds must agree first.
  // The dtype matters only for tuples.
  if (a->kind() != b->kind()) return std::partial_ordering::unordered;
  switch (a->kind()) {
    case Kind::Bool: return a->as_bool() <=> b->as_bool();
    case Kind::Primitive: return a->as_primitive().partial_cmp(b->as_primitive());
    case Kind::Decimal: return a->as_decimal() <=> b->as_decimal();
    case Kind::Utf8: return compare_bytes(bytes_of(a->as_utf8()), bytes_of(b->as_utf8()));
    case Kind::Binary: return compare_bytes(a->as_binary().as_slice(), b->as_binary().as_slice());
    case Kind::Tuple: return compare_tuples(dtype, a->as_tuple(), b->as_tuple());
    case Kind::Variant: return std::partial_ordering::unordered;
  }
  return std::partial_ordering::unordered;
}

// Nullability is ignored, so a nullable 5 equals a non-nullable 5. Equality compares the values
// directly and does not go through partial_cmp, which leaves variants unordered even against
// themselves.
bool operator==(const Scalar& a, const Scalar& b) {
  return a.dtype_.eq_ignore_nullability(b.dtype_) && a.value_ == b.value_;
}

std::partial_ordering Scalar::partial_cmp(const Scalar& other) const {
  if (!dtype_.eq_ignore_nullability(other.dtype_)) return std::partial_ordering::unordered;
  return ScalarValue::partial_cmp(dtype_, value_, other.value_);
}

}  // namespace tarnel
