/*
 * Replaces the values stored under null rows with zeros, or false for booleans, and keeps the
 * validity as it was. Booleans are handled by masking bits, primitives and decimals by the shared
 * byte routine zeroed. An array that needs no change is returned as it is, so a copy is made only
 * when some null row holds a nonzero value.
 */
#include "null_values.hpp"

#include <cstring>
#include <optional>
#include <vector>

#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/arrays/decimal/decimal.hpp"
#include "tarnel/buffer/bit_ops.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/validity/validity.hpp"
#include "tarnel/mask/mask.hpp"

namespace tarnel::compressor {
namespace {

// A copy of `values` (fixed-width rows) with zeros under the null rows of
// `mask`; none when they are zeros already.
std::optional<ByteBuffer> zeroed(const ByteBuffer& values, size_t width, uint64_t len, const Mask& mask) {
  const uint8_t* data = values.data();
  // Bounds the row width: the comparison below reads width bytes from here, so width must not
  // exceed 32.
  const uint8_t zeros[32] = {};
  std::vector<uint64_t> dirty;
  for (uint64_t row = 0; row < len; ++row) {
    // The all-false case is tested first so that the mask's bits are read only for a mixed mask;
    // the caller has already returned for an all-true one.
    const bool valid = !mask.all_false() && mask.values()->bit_buffer().value(row);
    if (!valid && std::memcmp(data + row * width, zeros, width) != 0) dirty.push_back(row);
  }
  // Rows are collected before copying, so a buffer with nothing to clear costs no allocation.
  if (dirty.empty()) return std::nullopt;
  ByteBufferMut copy = ByteBufferMut::copy_from_aligned(std::span<const uint8_t>(data, values.len()), Alignment(width));
  for (uint64_t row : dirty) std::memset(copy.data() + row * width, 0, width);
  return std::move(copy).freeze();
}

}  // namespace

TarnelResult<ArrayRef> zero_null_values(const ArrayRef& array, ExecutionCtx& exec) {
  const bool primitive = array.is<Primitive>();
  const bool boolean = array.is<Bool>();
  if (!primitive && !boolean && !array.is<Decimal>()) return array;
  TN_ASSIGN_OR_RETURN(Validity validity, array.validity());
  if (!validity.may_have_nulls()) return array;
  TN_ASSIGN_OR_RETURN(Mask mask, validity.to_logical(array.len(), exec));
  if (mask.all_true()) return array;
  if (boolean) {
    const BoolArray bools = *BoolArray::from_array(array);
    const BitBuffer bits = bools.bit_buffer();
    const BitBuffer kept = mask.all_false() ? BitBuffer::full(false, array.len()) : bits & mask.values()->bit_buffer();
    // kept is a subset of bits, so equal counts mean equal bits. Bits 1101 with validity 1011 keep
    // 1001: two against three, so the array is rebuilt.
    if (kept.true_count() == bits.true_count()) return array;
    return BoolArray::make(kept, validity).into_array();
  }
  if (primitive) {
    const PrimitiveData& data = array.data<Primitive>();
    const ByteBuffer* host = data.buffer.as_host();
    // Without a host buffer there are no bytes to inspect here, and the array goes back with its
    // null rows untouched.
    if (host == nullptr) return array;
    auto values = zeroed(*host, ptype_byte_width(data.ptype), array.len(), mask);
    if (!values) return array;
    return PrimitiveArray::from_byte_buffer(std::move(*values), data.ptype, validity).into_array();
  }
  const DecimalData& data = array.data<Decimal>();
  const ByteBuffer* host = data.values.as_host();
  if (host == nullptr) return array;
  auto values = zeroed(*host, decimal_type_byte_width(data.values_type), array.len(), mask);
  if (!values) return array;
  return DecimalArray::new_unchecked_from_byte_buffer(BufferHandle(std::move(*values)), data.values_type,
                                                      data.decimal_dtype, validity);
}

}  // namespace tarnel::compressor
