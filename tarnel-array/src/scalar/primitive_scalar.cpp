/*
 * Reads a primitive scalar as a value of exactly the type its dtype names. Construction converts
 * the stored value to that type once, so casts and display can rely on the two agreeing. Null is
 * an empty value: display and `as_usize` accept it, while `cast` stops on it. Failures come in two
 * forms, returned errors for data that may be bad and stops for broken expectations.
 */
#include "tarnel/array/scalar/primitive_scalar.hpp"

#include <fmt/format.h>

#include "scalar_internal.hpp"
#include "tarnel/array/scalar/scalar.hpp"
#include "tarnel/utils/debug.hpp"

namespace tarnel {

namespace scalar_detail {

// The stopping twin of `typed_read_error`: the same message, laid out as a failed equality of the
// two type names.
void stop_typed_read(PType actual, PType requested) {
  assert_eq_failed(ptype_debug_name(actual), ptype_debug_name(requested),
                   fmt::format("Attempting to read {} scalar as {}", actual, requested));
}

TarnelError typed_read_error(PType actual, PType requested) {
  return TarnelError::other(fmt::format("Attempting to read {} scalar as {}", actual, requested));
}

TarnelError out_of_range_error(PType actual, std::string_view requested) {
  return TarnelError::other(fmt::format("cast {} to {}: value out of range", actual, requested));
}

void stop_out_of_range(PType actual, std::string_view requested) { tarnel_panic(out_of_range_error(actual, requested)); }

}  // namespace scalar_detail

namespace {

// A value of a primitive scalar read as exactly `ptype`: integers must fit,
// and float types take unsigned integers as raw bit patterns.
TarnelResult<PValue> read_as(PType ptype, const PValue& value) {
  // The dtype's type decides the reading, not the type tagged on the value. Under an F32 dtype,
  // U32 1065353216 holds the bits 0x3f800000 and becomes 1.0, not a rounded count.
  switch (ptype) {
    case PType::F16: {
      TN_ASSIGN_OR_RETURN(const f16 v, value.coerce_f16());
      return PValue(v);
    }
    case PType::F32: {
      TN_ASSIGN_OR_RETURN(const float v, value.coerce_f32());
      return PValue(v);
    }
    case PType::F64: {
      TN_ASSIGN_OR_RETURN(const double v, value.coerce_f64());
      return PValue(v);
    }
    default:
      return match_each_integer_ptype(ptype, [&]<class T>() -> TarnelResult<PValue> {
        TN_ASSIGN_OR_RETURN(const T v, value.try_into<T>());
        return PValue(v);
      });
  }
}

}  // namespace

TarnelResult<PrimitiveScalar> PrimitiveScalar::try_new(const DType& dtype, const std::optional<ScalarValue>& value) {
  TN_ASSIGN_OR_RETURN(const PType ptype, ptype_try_from_dtype(dtype));
  // The dtype is checked before this, so even a null needs a primitive dtype.
  if (!value) return PrimitiveScalar(dtype, ptype, std::nullopt);
  TN_ASSIGN_OR_RETURN(const PValue v, read_as(ptype, value->as_primitive()));
  return PrimitiveScalar(dtype, ptype, v);
}

// Null gives an empty optional, but a value out of range, such as -1, stops.
// `Scalar::try_into_usize` returns an error for both.
std::optional<size_t> PrimitiveScalar::as_usize() const {
  if (!pvalue_) return std::nullopt;
  TarnelResult<uint64_t> v = pvalue_->cast<uint64_t>();
  if (!v.ok()) [[unlikely]]
    scalar_detail::stop_out_of_range(ptype_, "usize");
  return static_cast<size_t>(*v);
}

TarnelResult<Scalar> PrimitiveScalar::cast(const DType& target) const {
  // `Scalar::cast` deals with null first; a direct call on a null view stops here.
  if (!pvalue_) tarnel_panic(TarnelError::assertion_failed("nullness handled in Scalar::cast"));
  const PValue value = *pvalue_;
  if (target.is_primitive()) {
    const PType ptype = target.as_ptype();
    TN_ASSIGN_OR_RETURN(const PValue converted, match_each_ptype(ptype, [&]<class T>() -> TarnelResult<PValue> {
                          TN_ASSIGN_OR_RETURN(const T v, value.cast<T>());
                          return PValue(v);
                        }));
    // `converted` already has the target type, so a failure here would be a broken invariant and
    // not bad input.
    return tarnel_expect(Scalar::try_new(DType::primitive(ptype, target.nullability()), ScalarValue::primitive(converted)),
                         "unable to construct a primitive `Scalar`");
  }
  if (target.is_decimal()) {
    const DecimalDType decimal = target.as_decimal();
    // Must come before the integer dispatch below, which has no case for floats.
    if (ptype_is_float(value.ptype())) {
      return TarnelError::other(
          fmt::format("Cannot cast floating primitive {} to decimal {}", value.to_string(), decimal.to_string()));
    }
    // 256 bits hold any primitive integer and leave room for scaling. An integer has scale 0, so
    // 12 cast to scale 2 becomes 1200, which `from_i256` then has to accept for the target decimal
    // type.
    const i256 wide = match_each_integer_ptype(value.ptype(), [&]<class T>() { return i256(value.get<T>()); });
    TN_ASSIGN_OR_RETURN(const i256 rescaled, rescale_i256(wide, 0, decimal.scale()));
    TN_ASSIGN_OR_RETURN(const DecimalValue d, DecimalValue::from_i256(rescaled, decimal));
    return Scalar::try_decimal(d, decimal, target.nullability());
  }
  return TarnelError::other(fmt::format("Cannot cast primitive scalar to {}", target));
}

void PrimitiveScalar::fmt_display(std::string& out) const {
  if (!pvalue_) {
    out += "null";
  } else {
    out += pvalue_->to_string();
  }
}

void PrimitiveScalar::fmt_debug(DebugWriter& w) const {
  w.record("PrimitiveScalar").field("dtype", *dtype_).field("ptype", ptype_).field("pvalue", pvalue_).finish();
}

}  // namespace tarnel
