#pragma once
// Buffer filters of fixed-width values: the elements at the set positions of
// a mask, in order, into a new buffer at the element's alignment. Each
// route suits a width and a mask density:
//
// - `byte_compress_filter` (1-, 2- and 4-byte elements): the mask a byte,
//   eight rows, at a time; an empty byte skips, any other copies the
//   positions that its row of a 256-row table lists, with no branch per bit.
// - `filter_slice`: runs of the mask (`MaskValues::slices`) copied whole at
//   density 0.8 and above, else elements gathered at its positions (from the
//   mask's position list when it has one, else by walking its set bits).
// - `filter_buffer`: compacts the runs in place when nobody else holds the
//   buffer, else copies as `filter_slice` does.
// - `filter_primitive_values`: the route for a primitive array's values by
//   its type and the density.
//
// The mask's length must equal the number of values (a stop otherwise): a
// shorter or longer mask would read or leave unwritten elements.

#include <array>
#include <bit>
#include <cstdint>
#include <span>
#include <type_traits>

#include "tarnel/array/arrays/filter/filter_fixed_width_element.hpp"
#include "tarnel/buffer/buffer.hpp"
#include "tarnel/error/stop.hpp"
#include "tarnel/mask/mask.hpp"

namespace tarnel {

namespace fixed_width {
// Copies `src[i]` for every set bit i of `bits` to `dst` and returns the end
// of what it wrote. The room left before `end` bounds every write: bits that
// hold more rows than their mask counted stop instead of writing past it.
template <class E>
E* gather_set_bits(const E* src, const BitBuffer& bits, E* dst, const E* end) {
  uint64_t base = 0;
  for (uint64_t word : bits.chunks()) {
    if (static_cast<uint64_t>(std::popcount(word)) > static_cast<uint64_t>(end - dst)) {
      tarnel_stop("mask true count does not match its bits");
    }
    while (word != 0) {
      *dst++ = src[base + static_cast<uint64_t>(std::countr_zero(word))];
      word &= word - 1;
    }
    base += 64;
  }
  return dst;
}

template <class E>
Buffer<E> filter_slice(std::span<const E> values, const MaskValues& mask);
template <class E>
Buffer<E> filter_buffer(Buffer<E> values, const MaskValues& mask);
template <class E>
Buffer<E> byte_compress_filter(std::span<const E> values, const MaskValues& mask);

#define TN_FILTER_EXTERN(E)                                                                     \
  extern template Buffer<E> filter_slice<E>(std::span<const E>, const MaskValues&);             \
  extern template Buffer<E> filter_buffer<E>(Buffer<E>, const MaskValues&);
TN_FIXED_WIDTH_ELEMENTS(TN_FILTER_EXTERN)
#undef TN_FILTER_EXTERN
extern template Buffer<uint8_t> byte_compress_filter<uint8_t>(std::span<const uint8_t>, const MaskValues&);
extern template Buffer<uint16_t> byte_compress_filter<uint16_t>(std::span<const uint16_t>, const MaskValues&);
extern template Buffer<uint32_t> byte_compress_filter<uint32_t>(std::span<const uint32_t>, const MaskValues&);

// Row b: the positions of the set bits of b in ascending order, zeros after
// them, and in byte 8 their count.
const std::array<std::array<uint8_t, 9>, 256>& byte_selection_table();
}  // namespace fixed_width

template <fixed_width::FixedWidthValue T>
Buffer<T> filter_slice(std::span<const T> values, const MaskValues& mask) {
  return fixed_width::from_elements<T>(fixed_width::filter_slice(fixed_width::as_elements(values), mask));
}

template <fixed_width::FixedWidthValue T>
Buffer<T> filter_buffer(Buffer<T> values, const MaskValues& mask) {
  return fixed_width::from_elements<T>(fixed_width::filter_buffer(fixed_width::to_elements(std::move(values)), mask));
}

template <fixed_width::FixedWidthValue T>
  requires(sizeof(T) <= 4 && std::is_integral_v<T>)
Buffer<T> byte_compress_filter(std::span<const T> values, const MaskValues& mask) {
  return fixed_width::from_elements<T>(fixed_width::byte_compress_filter(fixed_width::as_elements(values), mask));
}

// Small integers by byte compression (u8 and i8 always, 16- and 32-bit
// integers at density 0.5 and above), sparser 16- and 32-bit integers by
// position, everything else (64-bit, floats, decimals) by `filter_buffer`.
template <fixed_width::FixedWidthValue T>
Buffer<T> filter_primitive_values(Buffer<T> values, const MaskValues& mask) {
  if constexpr (sizeof(T) == 1) {
    return byte_compress_filter(values.as_slice(), mask);
  } else if constexpr (std::is_integral_v<T> && sizeof(T) <= 4) {
    if (mask.density() >= 0.5) return byte_compress_filter(values.as_slice(), mask);
    return filter_slice(values.as_slice(), mask);
  } else {
    return filter_buffer(std::move(values), mask);
  }
}

}  // namespace tarnel
