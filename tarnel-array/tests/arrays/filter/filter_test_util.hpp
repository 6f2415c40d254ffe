#pragma once
// Helpers of the fixed-width filter and take tests: masks from booleans at
// any bit offset, random values of every fixed-width type, and bitwise
// comparison (NaN payloads and signed zeros included).

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tarnel/buffer/bit_buffer_mut.hpp"
#include "tarnel/buffer/buffer.hpp"
#include "tarnel/mask/mask.hpp"
#include "tarnel/testing/bools.hpp"
#include "tarnel/utils/f16.hpp"
#include "tarnel/utils/i256.hpp"

namespace tarnel::test {

// Bits stored from `offset` in their first byte, the bits before them set so that the offset matters.
inline BitBuffer bits_at(const std::vector<bool>& values, uint64_t offset = 0) {
  BitBufferMut out = BitBufferMut::with_capacity(offset + values.size());
  out.append_n(true, offset);
  for (bool v : values) out.append(v);
  return std::move(out).freeze().slice(offset, offset + values.size());
}

inline Mask mask_at(const std::vector<bool>& values, uint64_t offset = 0) {
  return Mask::from_buffer(bits_at(values, offset));
}

inline std::vector<bool> rows_between(uint64_t len, uint64_t start, uint64_t end) {
  std::vector<bool> out(len, false);
  for (uint64_t i = start; i < end; ++i) out[i] = true;
  return out;
}

// Random bits as a value: floats cover NaNs, infinities and signed zeros.
template <class T>
T random_value(std::mt19937_64& rng) {
  unsigned char bytes[sizeof(T)];
  for (unsigned char& b : bytes) b = static_cast<unsigned char>(rng());
  T value;
  std::memcpy(&value, bytes, sizeof(T));
  return value;
}

template <class T>
std::vector<T> random_values(std::mt19937_64& rng, size_t n) {
  std::vector<T> out(n);
  for (T& v : out) v = random_value<T>(rng);
  return out;
}

template <class T>
bool same_bits(const T& a, const T& b) {
  return std::memcmp(&a, &b, sizeof(T)) == 0;
}

template <class T>
::testing::AssertionResult same_elements(const Buffer<T>& got, const std::vector<T>& want) {
  if (got.len() != want.size())
    return ::testing::AssertionFailure() << "length " << got.len() << ", want " << want.size();
  for (size_t i = 0; i < want.size(); ++i)
    if (!same_bits(got[i], want[i])) return ::testing::AssertionFailure() << "element " << i << " differs";
  return ::testing::AssertionSuccess();
}

template <class T>
std::string value_type_name() {
  return std::to_string(sizeof(T)) + (std::is_floating_point_v<T> || std::is_same_v<T, f16> ? "-byte float" : "-byte");
}

// The value types of the fixed-width kernels.
#define TN_TEST_FIXED_WIDTH_TYPES(X)                                                                        \
  X(uint8_t) X(int8_t) X(uint16_t) X(int16_t) X(::tarnel::f16) X(uint32_t) X(int32_t) X(float) X(uint64_t) \
  X(int64_t) X(double) X(__int128) X(::tarnel::i256)

}  // namespace tarnel::test
