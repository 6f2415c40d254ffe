/*
 * Builds arrays of fixed-width values from a value buffer and a validity builder that grow side by
 * side. A null row still takes a zeroed slot, so position i means the same row in both.
 * UninitRange is a second way in: it writes behind the buffer's current length, and its values
 * count only once its own finish() is called. That path needs capacity reserved beforehand and
 * adds validity separately through append_mask.
 */
#include "tarnel/array/builders/primitive_builder.hpp"

#include <cstring>

#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/scalar/scalar.hpp"
#include "tarnel/mask/mask.hpp"

namespace tarnel {

template <NativePType T>
PrimitiveBuilder<T>::PrimitiveBuilder(Nullability nullability, uint64_t capacity)
    : dtype_(DType::primitive(ptype_of<T>, nullability)),
      values_(BufferMut<T>::with_capacity_aligned(capacity, Alignment::of<T>())),
      validity_(capacity) {}

template <NativePType T>
void PrimitiveBuilder<T>::append_zeros(uint64_t n) {
  // The memset writes past the current length, so the room must exist first; set_len then makes
  // the zeroed slots count.
  values_.reserve(n);
  std::memset(static_cast<void*>(values_.data() + values_.len()), 0, n * sizeof(T));
  values_.set_len(values_.len() + n);
  validity_.append_non_nulls(n);
}

template <NativePType T>
void PrimitiveBuilder<T>::append_nulls_unchecked(uint64_t n) {
  values_.reserve(n);
  // Zeroing gives null slots defined contents, although validity marks them as null.
  std::memset(static_cast<void*>(values_.data() + values_.len()), 0, n * sizeof(T));
  values_.set_len(values_.len() + n);
  validity_.append_nulls(n);
}

template <NativePType T>
TarnelResult<void> PrimitiveBuilder<T>::append_scalar(const Scalar& scalar) {
  if (!(scalar.dtype() == dtype_)) {
    return TarnelError::other(
        fmt::format("PrimitiveBuilder expected scalar with dtype {}, got {}", dtype_, scalar.dtype()));
  }
  const std::optional<PValue> value = scalar.as_primitive().pvalue();
  if (!value) {
    append_nulls(1);
    return ok();
  }
  // A value that does not fit T returns its error here, before anything has been appended.
  TN_ASSIGN_OR_RETURN(T native, value->cast<T>());
  append_value(native);
  return ok();
}

template <NativePType T>
void PrimitiveBuilder<T>::reserve(uint64_t additional) {
  values_.reserve(additional);
  validity_.reserve(additional);
}

template <NativePType T>
void PrimitiveBuilder<T>::set_validity_unchecked(const Mask& validity) {
  validity_ = LazyBitBufferBuilder::from_mask(validity);
}

template <NativePType T>
ArrayRef PrimitiveBuilder<T>::finish() {
  Validity validity = validity_.finish_validity(dtype_.nullability());
  // Swapping in an empty buffer of the same alignment leaves the builder ready to be filled again.
  Buffer<T> values = std::exchange(values_, BufferMut<T>::empty_aligned(Alignment::of<T>())).freeze();
  return PrimitiveArray::from_buffer(std::move(values), std::move(validity)).into_array();
}

// Hands out the next n unused slots without growing the buffer. With length 6 and capacity 8, a
// request for 3 stops. The range works through this builder, so the builder must outlive it.
template <NativePType T>
UninitRange<T> PrimitiveBuilder<T>::uninit_range(uint64_t n) {
  if (n == 0) tarnel_stop("cannot create an uninit range of length 0");
  if (values_.len() + n > values_.capacity()) {
    tarnel_stop(fmt::format("uninit_range of len {} exceeds builder with length {} and capacity {}", n, values_.len(),
                            values_.capacity()));
  }
  return UninitRange<T>(*this, n);
}

// The index counts from the start of the range, not from the start of the builder.
template <NativePType T>
void UninitRange<T>::set_value(uint64_t index, T value) {
  if (index >= len_) tarnel_stop("index out of bounds");
  slots()[index] = value;
}

template <NativePType T>
void UninitRange<T>::copy_from_slice(std::span<const T> values) {
  const uint64_t spare = builder_->values_.capacity() - builder_->values_.len();
  if (values.size() > spare) {
    tarnel_stop(fmt::format("range end index {} out of range for slice of length {}", values.size(), spare));
  }
  copy_bytes(slots(), values.data(), values.size() * sizeof(T));
}

template <NativePType T>
std::span<T> UninitRange<T>::slice_uninit_mut(uint64_t offset, uint64_t count) {
  if (offset + count > len_) {
    tarnel_stop(fmt::format("slice_uninit_mut: offset {} + len {} exceeds range length {}", offset, count, len_));
  }
  return {slots() + offset, count};
}

// Validity is added at once, unlike the values, which wait for finish(). The mask must cover the
// range exactly.
template <NativePType T>
void UninitRange<T>::append_mask(const Mask& mask) {
  assert_eq(mask.len(), len_, "Tried to append a mask to an `UninitRange` that was beyond the allowed range");
  builder_->validity_.append_validity_mask(mask);
}

// Adds the full range length whether or not each slot was written, so the caller must fill them
// all first.
template <NativePType T>
void UninitRange<T>::finish() && {
  builder_->values_.set_len(builder_->values_.len() + len_);
}

#define TN_PRIMITIVE_BUILDER_INSTANTIATE(T) \
  template class PrimitiveBuilder<T>;       \
  template class UninitRange<T>;
TN_PRIMITIVE_BUILDER_INSTANTIATE(uint8_t)
TN_PRIMITIVE_BUILDER_INSTANTIATE(uint16_t)
TN_PRIMITIVE_BUILDER_INSTANTIATE(uint32_t)
TN_PRIMITIVE_BUILDER_INSTANTIATE(uint64_t)
TN_PRIMITIVE_BUILDER_INSTANTIATE(int8_t)
TN_PRIMITIVE_BUILDER_INSTANTIATE(int16_t)
TN_PRIMITIVE_BUILDER_INSTANTIATE(int32_t)
TN_PRIMITIVE_BUILDER_INSTANTIATE(int64_t)
TN_PRIMITIVE_BUILDER_INSTANTIATE(f16)
TN_PRIMITIVE_BUILDER_INSTANTIATE(float)
TN_PRIMITIVE_BUILDER_INSTANTIATE(double)
#undef TN_PRIMITIVE_BUILDER_INSTANTIATE

}  // namespace tarnel
