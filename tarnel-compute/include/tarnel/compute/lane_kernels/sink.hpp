#pragma once
// `ReinterpretSink<F, T>`: a uniquely owned buffer of F through which the
// in-place kernels store lanes of T over the same memory; afterwards the
// memory is taken as a buffer of T of the same length. Only types of one byte
// size qualify, which the compiler checks: a cast between different widths
// cannot build one.

#include <cstddef>
#include <cstring>
#include <utility>

#include <tarnel/buffer/buffer.hpp>

namespace tarnel::lane_kernels {

template <BufferElement F, BufferElement T>
class ReinterpretSink {
  static_assert(sizeof(F) == sizeof(T), "ReinterpretSink requires F and T to have the same size");

 public:
  explicit ReinterpretSink(BufferMut<F> values) noexcept : values_(std::move(values)) {}

  size_t len() const noexcept { return values_.len(); }

  // Lanes are moved as bytes: the memory holds F before and T after a store.
  F load(size_t lane) const noexcept {
    F value;
    std::memcpy(&value, bytes() + lane * sizeof(F), sizeof(F));
    return value;
  }
  void store(size_t lane, T value) noexcept { std::memcpy(bytes() + lane * sizeof(T), &value, sizeof(T)); }

  // `count` source lanes from `lane` into `out`, and `count` target lanes back.
  void load_lanes(size_t lane, F* out, size_t count) const noexcept {
    std::memcpy(out, bytes() + lane * sizeof(F), count * sizeof(F));
  }
  void store_lanes(size_t lane, const T* in, size_t count) noexcept {
    std::memcpy(bytes() + lane * sizeof(T), in, count * sizeof(T));
  }

  // The memory as T, without copying.
  Buffer<T> into_buffer() && { return Buffer<T>::from_byte_buffer(std::move(values_).freeze().into_byte_buffer()); }

 private:
  std::byte* bytes() noexcept { return reinterpret_cast<std::byte*>(values_.data()); }
  const std::byte* bytes() const noexcept { return reinterpret_cast<const std::byte*>(values_.data()); }

  BufferMut<F> values_;
};

}  // namespace tarnel::lane_kernels
