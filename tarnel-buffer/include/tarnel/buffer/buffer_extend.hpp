#pragma once
// Bulk appends to a `BufferMut` whose count is known up front: one of two
// values per bit of a bit range, and a run of consecutive integers. Room for
// the whole count is reserved once, the items are written straight into the
// spare capacity and the length is set once.

#include <cstdint>
#include <span>

#include "tarnel/buffer/buffer_mut.hpp"

namespace tarnel {

// Bits [start, end) of `bytes` (bit i is bit i % 8 of byte i / 8), each
// appended as `set` where the bit is set and as `clear` where it is not.
template <class T>
struct BitChoice {
  std::span<const uint8_t> bytes;
  uint64_t start = 0;
  uint64_t end = 0;
  T set{};
  T clear{};

  uint64_t count() const noexcept { return end > start ? end - start : 0; }
  T operator[](uint64_t i) const noexcept {
    const uint64_t bit = start + i;
    return ((bytes[bit / 8] >> (bit % 8)) & 1) != 0 ? set : clear;
  }
};

// The integers start, start + 1, ..., end - 1; nothing when start >= end.
struct IntegerRange {
  uint64_t start = 0;
  uint64_t end = 0;

  uint64_t count() const noexcept { return end > start ? end - start : 0; }
  uint64_t operator[](uint64_t i) const noexcept { return start + i; }
};

namespace detail {

template <class T, class Sequence>
void extend_counted(BufferMut<T>& buffer, const Sequence& sequence) {
  const size_t count = static_cast<size_t>(sequence.count());
  buffer.reserve(count);
  const std::span<T> spare = buffer.spare_capacity();
  for (size_t i = 0; i < count; ++i) spare[i] = static_cast<T>(sequence[i]);
  buffer.set_len(buffer.len() + count);
}

}  // namespace detail

template <class T>
void extend(BufferMut<T>& buffer, const BitChoice<T>& choice) {
  detail::extend_counted(buffer, choice);
}

inline void extend(BufferMut<uint64_t>& buffer, const IntegerRange& range) { detail::extend_counted(buffer, range); }

}  // namespace tarnel
