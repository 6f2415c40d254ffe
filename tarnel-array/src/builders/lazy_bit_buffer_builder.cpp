/*
 * Collects validity bits but allocates none while the rows are known to be valid. Until then
 * `len_` counts the rows and `bits_` is empty; the first null or mixed mask turns the count into
 * set bits. From there on `bits_` holds the rows and `len_` stays 0.
 */
#include "tarnel/array/builders/lazy_bit_buffer_builder.hpp"

#include <algorithm>

#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/mask/mask.hpp"

namespace tarnel {

LazyBitBufferBuilder LazyBitBufferBuilder::from_mask(Mask mask) {
  LazyBitBufferBuilder out;
  switch (mask.kind()) {
    case Mask::Kind::AllTrue:
      out.len_ = mask.len();
      out.capacity_ = mask.len();
      return out;
    case Mask::Kind::AllFalse:
      out.bits_ = BitBufferMut::new_unset(mask.len());
      return out;
    case Mask::Kind::Values:
      break;
  }
  BitBuffer bits = std::move(mask).into_bit_buffer();
  // Takes over the mask's memory when it can be made mutable, and copies it otherwise.
  std::optional<BitBufferMut> owned = bits.try_into_mut();
  out.bits_ = owned ? std::move(*owned) : BitBufferMut::copy_from(bits);
  return out;
}

void LazyBitBufferBuilder::append_non_nulls(uint64_t n) {
  if (bits_) {
    bits_->append_n(true, n);
  } else {
    len_ += n;
  }
}

void LazyBitBufferBuilder::append_nulls(uint64_t n) {
  materialize_if_needed();
  bits_->append_n(false, n);
}

void LazyBitBufferBuilder::append_validity_mask(const Mask& mask) {
  switch (mask.kind()) {
    case Mask::Kind::AllTrue:
      append_non_nulls(mask.len());
      return;
    case Mask::Kind::AllFalse:
      append_nulls(mask.len());
      return;
    case Mask::Kind::Values:
      // The rows counted so far must become bits first, so that the mask lands after them.
      materialize_if_needed();
      bits_->append_buffer(mask.values()->bit_buffer());
      return;
  }
}

void LazyBitBufferBuilder::materialize_if_needed() {
  if (bits_) return;
  // With 5 rows counted and 8 reserved, this makes room for 8 and sets 5 bits.
  BitBufferMut bits = BitBufferMut::with_capacity(std::max(len_, capacity_));
  bits.append_n(true, len_);
  bits_ = std::move(bits);
  len_ = 0;
}

void LazyBitBufferBuilder::reserve(uint64_t additional) {
  if (bits_) {
    bits_->reserve(additional);
  } else {
    // Just noted for now; the room is allocated if bits are ever needed.
    capacity_ += additional;
  }
}

Validity LazyBitBufferBuilder::finish_validity(Nullability nullability) {
  len_ = 0;
  std::optional<BitBufferMut> bits = std::exchange(bits_, std::nullopt);
  if (!bits) return Validity::from_nullability(nullability);
  // Bits alone are enough to stop here, even if they are all set.
  if (nullability == Nullability::NonNullable) tarnel_stop("Invalid nullability/nulls combination");
  BitBuffer frozen = std::move(*bits).freeze();
  const uint64_t set = frozen.true_count();
  // Tested before the zero case, so bits of length 0 count as all valid.
  if (set == frozen.len()) return Validity::all_valid();
  if (set == 0) return Validity::all_invalid();
  return Validity::from_array(BoolArray::make(std::move(frozen), Validity::non_nullable()).into_array());
}

}  // namespace tarnel
