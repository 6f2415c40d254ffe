#pragma once
// The element a fixed-width kernel instance moves for a value type. Values
// are moved bit for bit, so every integer of one width shares its unsigned
// type (which may read a signed value) and halves move as their 16-bit
// pattern; floats, 128-bit and 256-bit integers keep types of their own.
// Kernels are compiled once per element and reached through these views.

#include <cstdint>
#include <span>
#include <type_traits>

#include "tarnel/buffer/buffer.hpp"
#include "tarnel/utils/f16.hpp"
#include "tarnel/utils/i256.hpp"

namespace tarnel::fixed_width {

template <class T>
struct ElementOf {
  using type = T;
};
template <>
struct ElementOf<int8_t> {
  using type = uint8_t;
};
template <>
struct ElementOf<int16_t> {
  using type = uint16_t;
};
template <>
struct ElementOf<f16> {
  using type = uint16_t;
};
template <>
struct ElementOf<int32_t> {
  using type = uint32_t;
};
template <>
struct ElementOf<int64_t> {
  using type = uint64_t;
};
template <>
struct ElementOf<__int128> {
  using type = unsigned __int128;
};

template <class T>
using element_t = typename ElementOf<T>::type;

// The value types the kernels serve: the primitive types and the decimal storage integers.
template <class T>
concept FixedWidthValue =
    std::is_same_v<T, uint8_t> || std::is_same_v<T, int8_t> || std::is_same_v<T, uint16_t> ||
    std::is_same_v<T, int16_t> || std::is_same_v<T, f16> || std::is_same_v<T, uint32_t> ||
    std::is_same_v<T, int32_t> || std::is_same_v<T, float> || std::is_same_v<T, uint64_t> ||
    std::is_same_v<T, int64_t> || std::is_same_v<T, double> || std::is_same_v<T, __int128> ||
    std::is_same_v<T, i256>;

template <class T>
std::span<const element_t<T>> as_elements(std::span<const T> values) {
  return {reinterpret_cast<const element_t<T>*>(values.data()), values.size()};
}

// The kernel's output viewed as the caller's type; same memory, same alignment.
template <class T>
Buffer<T> from_elements(Buffer<element_t<T>> elements) {
  if constexpr (std::is_same_v<element_t<T>, T>) {
    return elements;
  } else {
    return Buffer<T>::from_byte_buffer(std::move(elements).into_byte_buffer());
  }
}

template <class T>
Buffer<element_t<T>> to_elements(Buffer<T> values) {
  if constexpr (std::is_same_v<element_t<T>, T>) {
    return values;
  } else {
    return Buffer<element_t<T>>::from_byte_buffer(std::move(values).into_byte_buffer());
  }
}

// The elements, for explicit instantiation.
#define TN_FIXED_WIDTH_ELEMENTS(X) \
  X(uint8_t) X(uint16_t) X(uint32_t) X(float) X(uint64_t) X(double) X(unsigned __int128) X(::tarnel::i256)

}  // namespace tarnel::fixed_width
