// Views of a scalar for a kind the caller knows, and the small conversions
// of whole scalars.

#include <fmt/format.h>

#include "scalar_internal.hpp"
#include "tarnel/array/scalar/scalar.hpp"

namespace tarnel {

namespace {
// Drops the error and keeps just success or failure. Callers that need a message supply their own,
// so the reason given by `try_new` does not reach them.
template <class View>
std::optional<View> ok_or_none(TarnelResult<View> view) {
  if (!view.ok()) return std::nullopt;
  return std::move(view).value();
}
}  // namespace

namespace scalar_detail {
TarnelError null_extract_error() { return TarnelError::other("Can't extract present value from null scalar"); }
TarnelError expected_primitive_error(const DType& dtype) {
  return TarnelError::other(fmt::format("Expected primitive scalar, found {}", dtype));
}
}  // namespace scalar_detail

// A failed view is an empty optional here, which says nothing about nullness: a null scalar of the
// right kind is asked about through the view's `is_null`.
std::optional<BoolScalar> Scalar::as_bool_opt() const { return ok_or_none(BoolScalar::try_new(dtype_, value_)); }
std::optional<PrimitiveScalar> Scalar::as_primitive_opt() const {
  return ok_or_none(PrimitiveScalar::try_new(dtype_, value_));
}
std::optional<Utf8Scalar> Scalar::as_utf8_opt() const { return ok_or_none(Utf8Scalar::try_new(dtype_, value_)); }
std::optional<BinaryScalar> Scalar::as_binary_opt() const { return ok_or_none(BinaryScalar::try_new(dtype_, value_)); }

// The forms without `_opt` stop on a wrong kind, so they are for callers that have already looked
// at the dtype.
BoolScalar Scalar::as_bool() const { return tarnel_expect(as_bool_opt(), "Failed to convert scalar to bool"); }
PrimitiveScalar Scalar::as_primitive() const {
  return tarnel_expect(as_primitive_opt(), "Failed to convert scalar to primitive");
}
DecimalScalar Scalar::as_decimal() const {
  return tarnel_expect(ok_or_none(DecimalScalar::try_new(dtype_, value_)), "Failed to convert scalar to decimal");
}
Utf8Scalar Scalar::as_utf8() const { return tarnel_expect(as_utf8_opt(), "Failed to convert scalar to utf8"); }
BinaryScalar Scalar::as_binary() const { return tarnel_expect(as_binary_opt(), "Failed to convert scalar to binary"); }
// The list view keeps a pointer to this scalar's tuple, so it must not outlive the scalar or a
// change of its value.
ListScalar Scalar::as_list() const {
  return tarnel_expect(ok_or_none(ListScalar::try_new(dtype_, value_)), "Failed to convert scalar to list");
}
StructScalar Scalar::as_struct() const {
  return tarnel_expect(ok_or_none(StructScalar::try_from_scalar(*this)), "Failed to convert scalar to struct");
}
VariantScalar Scalar::as_variant() const {
  return tarnel_expect(ok_or_none(VariantScalar::try_from_scalar(*this)), "Failed to convert scalar to variant");
}
ExtScalar Scalar::as_extension() const {
  return tarnel_expect(ok_or_none(ExtScalar::try_new(dtype_, value_)), "Failed to convert scalar to extension");
}

// A null is an error here, told apart from a wrong kind by its message; `try_into_binary` treats
// null as a success.
TarnelResult<bool> Scalar::try_into_bool() const {
  const std::optional<BoolScalar> view = as_bool_opt();
  if (!view) return TarnelError::other(fmt::format("Expected bool scalar, found {}", dtype_));
  if (view->is_null()) return scalar_detail::null_extract_error();
  return *view->value();
}

// Goes through `uint64_t`, whose checked cast refuses values such as -1. The plain conversion to
// `size_t` comes after that check.
TarnelResult<size_t> Scalar::try_into_usize() const {
  const std::optional<PrimitiveScalar> view = as_primitive_opt();
  if (!view) return scalar_detail::expected_primitive_error(dtype_);
  if (view->is_null()) return TarnelError::other("cannot convert Null to usize");
  TarnelResult<uint64_t> v = view->pvalue()->cast<uint64_t>();
  if (!v.ok()) return scalar_detail::out_of_range_error(view->ptype(), "u64");
  return static_cast<size_t>(*v);
}

// Has three outcomes: an error for another dtype, an empty optional for null, and the bytes
// otherwise. The outer result must be tested before the inner optional.
TarnelResult<std::optional<ByteBuffer>> Scalar::try_into_binary() const {
  if (!dtype_.is_binary()) return TarnelError::other(fmt::format("Expected binary scalar, got {}", dtype_));
  if (!value_) return std::optional<ByteBuffer>{};
  return std::optional<ByteBuffer>{value_->as_binary()};
}

// Stops if the scalar is not primitive, but returns an error for unequal widths. The bits stay and
// the type changes: U32 1065353216 (0x3f800000) read as F32 is 1.0.
TarnelResult<Scalar> Scalar::reinterpret(PType target) const {
  const PrimitiveScalar view = as_primitive();
  if (view.ptype() == target) return *this;
  // Must come before `PValue::reinterpret`, which stops on unequal widths. Checking here also
  // gives a null scalar the same error, though it has no bits to convert.
  if (ptype_byte_width(view.ptype()) != ptype_byte_width(target)) {
    return TarnelError::other("can't reinterpret cast between integers of two different widths");
  }
  // A null stays empty, and the target type takes over this dtype's nullability, so it still
  // admits the null.
  std::optional<ScalarValue> value;
  if (const std::optional<PValue> p = view.pvalue()) value = ScalarValue::primitive(p->reinterpret(target));
  return try_new(DType::primitive(target, dtype_.nullability()), std::move(value));
}

}  // namespace tarnel
