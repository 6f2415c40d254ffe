/*
 * Builds decimal arrays in an untyped byte buffer whose element width is chosen once, from the
 * precision. Each append dispatches on that width and writes native integers into the bytes, while
 * validity is tracked separately. The two parts must gain the same number of rows, so an append
 * that can fail settles its values before it touches the validity. finish reads the bytes as the
 * chosen native type again.
 */
#include "tarnel/array/builders/decimal_builder.hpp"

#include <algorithm>
#include <cstring>

#include "tarnel/array/arrays/decimal/decimal.hpp"
#include "tarnel/array/scalar/scalar.hpp"
#include "tarnel/mask/mask.hpp"

namespace tarnel {

namespace {

// The capacity is in rows and is scaled to bytes here. The alignment has to be asked for, as the
// buffer's own element type is uint8_t while grow hands out pointers to wider types.
BufferMut<uint8_t> empty_values(DecimalType type, uint64_t capacity) {
  return BufferMut<uint8_t>::with_capacity_aligned(capacity * decimal_type_byte_width(type),
                                                   Alignment(decimal_required_alignment(type)));
}

// Room for `n` more values of T after the current ones.
template <class T>
T* grow(BufferMut<uint8_t>& bytes, uint64_t n) {
  // The pointer is taken after the reserve, which may move the buffer. With three 4-byte values
  // held and n = 2, it points at byte 12 and the length becomes 20. The new slots count as content
  // at once, so the caller must fill them or truncate.
  bytes.reserve(n * sizeof(T));
  T* out = reinterpret_cast<T*>(bytes.data() + bytes.len());
  bytes.set_len(bytes.len() + n * sizeof(T));
  return out;
}

}  // namespace

// values_ is sized from values_type_, so values_type_ must also be declared first in the class:
// members are initialized in declaration order.
DecimalBuilder::DecimalBuilder(uint64_t capacity, DecimalDType decimal, Nullability nullability)
    : dtype_(DType::decimal(decimal, nullability)),
      values_type_(decimal_type_for_precision(decimal.precision())),
      values_(empty_values(values_type_, capacity)),
      validity_(capacity) {}

DecimalDType DecimalBuilder::decimal_dtype() const {
  if (!dtype_.is_decimal()) tarnel_stop(fmt::format("`DecimalBuilder` somehow had dtype {}", dtype_));
  return dtype_.as_decimal();
}

// Writes values only; the caller must add n entries to the validity.
void DecimalBuilder::append_repeated(int32_t value, uint64_t n) {
  match_each_decimal_type(values_type_, [&]<class T>() {
    const std::optional<T> converted = convert_decimal_native<T>(value);
    if (!converted) tarnel_panic(TarnelError::assertion_failed("decimal conversion failure"));
    T* out = grow<T>(values_, n);
    for (uint64_t i = 0; i < n; ++i) out[i] = *converted;
  });
}

TarnelResult<void> DecimalBuilder::append_value_repeated(const DecimalValue& value, uint64_t n) {
  TN_TRY(match_each_decimal_type(values_type_, [&]<class T>() -> TarnelResult<void> {
    // Converted before the buffer grows, so a value too wide for the storage type leaves the
    // builder unchanged.
    const std::optional<T> converted = value.to_native<T>();
    if (!converted) {
      return TarnelError::other(fmt::format("decimal conversion failure {}, type: {} to {}", value.to_i256(),
                                            decimal_type_name(value.decimal_type()), decimal_type_name(values_type_)));
    }
    T* out = grow<T>(values_, n);
    std::fill(out, out + n, *converted);
    return ok();
  }));
  validity_.append_non_nulls(n);
  return ok();
}

TarnelResult<void> DecimalBuilder::extend_from_decimal(const ArrayRef& array, ExecutionCtx& ctx) {
  const DecimalData* data = array.data_if<Decimal>();
  if (data == nullptr) return TarnelError::other("append_to_builder for Decimal requires a DecimalBuilder");
  // A length in bytes, not rows, to cut back to on failure.
  const uint64_t before = values_.len();
  // The source may be stored at another width than the builder's, so both types are dispatched on
  // and each value is converted by itself. A wider source is accepted as long as its values fit.
  TarnelResult<void> appended = match_each_decimal_type(data->values_type, [&]<class From>() {
    const Buffer<From> source = DecimalArray::buffer<From>(*data);
    return match_each_decimal_type(values_type_, [&]<class To>() -> TarnelResult<void> {
      To* out = grow<To>(values_, source.len());
      for (size_t i = 0; i < source.len(); ++i) {
        const std::optional<To> converted = convert_decimal_native<To>(source[i]);
        if (!converted) return TarnelError::other("decimal conversion failure");
        out[i] = *converted;
      }
      return ok();
    });
  });
  // A failed append leaves the builder as it was, so its rows stay whole.
  if (!appended) {
    values_.truncate(before);
    return appended;
  }
  // Resolving the validity can fail as well. It is done before validity_ changes, so that only the
  // values need undoing.
  TarnelResult<Mask> mask = [&]() -> TarnelResult<Mask> {
    TN_ASSIGN_OR_RETURN(Validity validity, array.validity());
    return validity.to_logical(array.len(), ctx);
  }();
  if (!mask) {
    values_.truncate(before);
    return std::move(mask).take_error();
  }
  validity_.append_validity_mask(*mask);
  return ok();
}

void DecimalBuilder::append_zeros(uint64_t n) {
  append_repeated(0, n);
  validity_.append_non_nulls(n);
}

void DecimalBuilder::append_nulls_unchecked(uint64_t n) {
  // Null rows hold zeros, which keeps row i at element i.
  append_repeated(0, n);
  validity_.append_nulls(n);
}

TarnelResult<void> DecimalBuilder::append_scalar(const Scalar& scalar) {
  if (!(scalar.dtype() == dtype_)) {
    return TarnelError::other(
        fmt::format("DecimalBuilder expected scalar with dtype {}, got {}", dtype_, scalar.dtype()));
  }
  const std::optional<DecimalValue> value = scalar.as_decimal().value();
  if (!value) {
    append_nulls(1);
    return ok();
  }
  // A scalar of the builder's own type holds a value within its precision,
  // which the storage width always holds.
  tarnel_expect(append_value(*value), "operation should succeed in builder");
  return ok();
}

void DecimalBuilder::reserve(uint64_t additional) {
  values_.reserve(additional * decimal_type_byte_width(values_type_));
  validity_.reserve(additional);
}

void DecimalBuilder::set_validity_unchecked(const Mask& validity) {
  validity_ = LazyBitBufferBuilder::from_mask(validity);
}

ArrayRef DecimalBuilder::finish() {
  Validity validity = validity_.finish_validity(dtype_.nullability());
  const DecimalDType decimal = decimal_dtype();
  // The replacement has no capacity but keeps the alignment that later writes through grow rely
  // on.
  ByteBuffer bytes = std::exchange(values_, empty_values(values_type_, 0)).freeze();
  return match_each_decimal_type(values_type_, [&]<class T>() {
    // The dispatch runs this body for one type only, so the bytes are moved once.
    return DecimalArray::make(Buffer<T>::from_byte_buffer(std::move(bytes)), decimal, validity);
  });
}

}  // namespace tarnel
