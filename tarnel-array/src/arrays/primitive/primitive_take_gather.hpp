#pragma once
// The scalar gather loop shared by the take implementations. Values move as
// unsigned integers of their width, so floats keep their exact bits.

#include <cstdint>
#include <span>
#include <type_traits>

#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/buffer/buffer_mut.hpp"

namespace tarnel::take_detail {

// The unsigned integer of a primitive type's width.
template <class T>
using Bits = std::conditional_t<sizeof(T) == 1, uint8_t,
                                std::conditional_t<sizeof(T) == 2, uint16_t,
                                                   std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>>>;

// Signed indices widen with their sign: a negative index lands past any array.
template <class I>
inline uint64_t position(I index) {
  if constexpr (std::is_signed_v<I>) {
    return static_cast<uint64_t>(static_cast<int64_t>(index));
  } else {
    return static_cast<uint64_t>(index);
  }
}

template <class I>
std::span<const I> index_slice(const PrimitiveArray& indices) {
  return indices.as_slice<I>();
}

// The raw values of width W, as stored.
template <class W>
std::span<const W> value_bits(const PrimitiveArray& values) {
  const ByteBuffer* host = values.buffer().as_host();
  if (host == nullptr) [[unlikely]]
    primitive_detail::stop_not_host();
  return {reinterpret_cast<const W*>(host->data()), host->len() / sizeof(W)};
}

// Writes values[indices[i]] to out[i] for i in [from, n). Positions were
// range-checked by the caller; the test here only guards memory.
template <class W, class I>
inline void gather_scalar(std::span<const W> values, std::span<const I> indices, W* out, uint64_t from) {
  const uint64_t m = values.size();
  for (uint64_t i = from; i < indices.size(); ++i) {
    const uint64_t k = position(indices[i]);
    out[i] = k < m ? values[k] : W{0};
  }
}

// The result array: `bits` read as the values' type.
template <class W>
ArrayRef finish(BufferMut<W> bits, PType ptype, Validity validity) {
  return PrimitiveArray::from_byte_buffer(std::move(bits).freeze().into_byte_buffer(), ptype, std::move(validity))
      .into_array();
}

template <class W, class I>
ArrayRef gather_portable(const PrimitiveArray& values, const PrimitiveArray& indices, Validity validity) {
  const std::span<const I> idx = index_slice<I>(indices);
  BufferMut<W> out = BufferMut<W>::with_capacity(idx.size());
  gather_scalar(value_bits<W>(values), idx, out.data(), 0);
  out.set_len(idx.size());
  return finish(std::move(out), values.ptype(), std::move(validity));
}

}  // namespace tarnel::take_detail
