// Decoding to a decimal array over the part's own values (no copy, no
// widening), after every valid value has been checked against the precision,
// and the value of one row.
#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include <tarnel/array/arrays/decimal/decimal.hpp>
#include <tarnel/array/arrays/primitive/primitive.hpp>
#include <tarnel/array/canonical/canonical.hpp>
#include <tarnel/array/scalar/primitive_scalar.hpp>
#include <tarnel/error/stop.hpp>
#include <tarnel/buffer/bit_buffer.hpp>
#include <tarnel/mask/mask.hpp>

#include "tarnel/array/executor/execution.hpp"
#include "tarnel/array/scalar/scalar.hpp"
#include "tarnel/array/validity/validity.hpp"
#include "tarnel/decimal-byte-parts/decimal_byte_parts.hpp"

namespace tarnel::decimal_byte_parts {

namespace {

// 10^precision - 1 when it is below T's maximum: the largest magnitude a
// value may have. None when every T fits the precision.
template <class T>
std::optional<int64_t> largest_magnitude(uint8_t precision) {
  int64_t bound = 1;
  for (uint8_t i = 0; i < precision; ++i) {
    if (bound > static_cast<int64_t>(std::numeric_limits<T>::max()) / 10) return std::nullopt;
    bound *= 10;
  }
  return bound - 1;
}

TarnelError exceeds(int64_t value, DecimalDType decimal) {
  return TarnelError::other(fmt::format("decimal value {} does not fit {}", value, decimal.to_string()));
}

// The part's values read as decimals of `decimal`'s precision: one pass for
// the extremes, and a pass by rows only when an extreme is out of range and
// nulls may hide it.
template <class T>
TarnelResult<void> check_precision(std::span<const T> values, const Validity& validity, DecimalDType decimal,
                                   ExecutionCtx& ctx) {
  const std::optional<int64_t> limit = largest_magnitude<T>(decimal.precision());
  if (!limit || values.empty()) return ok();
  T lo = values[0];
  T hi = values[0];
  for (const T v : values) {
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  const auto out_of_range = [&](T v) { return v > *limit || v < -*limit; };
  if (!out_of_range(lo) && !out_of_range(hi)) return ok();
  if (validity.kind() == Validity::Kind::AllInvalid) return ok();
  if (validity.kind() != Validity::Kind::Array) return exceeds(out_of_range(lo) ? lo : hi, decimal);
  TN_ASSIGN_OR_RETURN(Mask valid, validity.to_logical(values.size(), ctx));
  const BitBuffer bits = std::move(valid).into_bit_buffer();
  for (size_t i = 0; i < values.size(); ++i) {
    if (out_of_range(values[i]) && bits.value(i)) return exceeds(values[i], decimal);
  }
  return ok();
}

template <class T>
ArrayRef decimal_over(const PrimitiveArray& part, DecimalDType decimal, const Validity& validity) {
  return DecimalArray::new_unchecked(part.typed_buffer<T>(), decimal, validity);
}

}  // namespace

TarnelResult<ExecutionStep> DecimalByteParts::execute(ArrayRef array, ExecutionCtx& ctx) {
  const DecimalBytePartsArray view = *DecimalBytePartsArray::from_array(array);
  TN_ASSIGN_OR_RETURN(PrimitiveArray part, to_primitive(view.msp(), ctx));
  const DecimalDType decimal = array.dtype().as_decimal();
  TN_ASSIGN_OR_RETURN(Validity validity, part.array().validity());
  const PType ptype = part.ptype();
  if (!ptype_is_signed_int(ptype)) tarnel_stop(fmt::format("Unsupported ptype {}", ptype));
  return match_each_integer_ptype(ptype, [&]<class T>() -> TarnelResult<ExecutionStep> {
    if constexpr (std::is_signed_v<T>) {
      TN_TRY(check_precision<T>(part.as_slice<T>(), validity, decimal, ctx));
      return ExecutionStep::finished(decimal_over<T>(part, decimal, validity));
    } else {
      tarnel_stop(fmt::format("Unsupported ptype {}", ptype));
    }
  });
}

TarnelResult<Scalar> DecimalByteParts::scalar_at(const Data&, const ArrayRef& array, uint64_t index,
                                                 ExecutionCtx& ctx) {
  TN_ASSIGN_OR_RETURN(Scalar part, DecimalBytePartsArray::from_array(array)->msp().scalar_at(index, ctx));
  const std::optional<PValue> value = part.as_primitive().pvalue();
  if (!value) tarnel_stop("non-null");
  TN_ASSIGN_OR_RETURN(int64_t unscaled, value->cast<int64_t>());
  return Scalar::try_new(array.dtype(), ScalarValue::decimal(DecimalValue(unscaled)));
}

}  // namespace tarnel::decimal_byte_parts
