#pragma once
// The validity part of the builders. While every row is valid it only counts
// rows; the bit buffer is made at the first null row (or explicit mask) and
// then holds one bit per row, set for a valid row.

#include <cstdint>
#include <optional>

#include "tarnel/array/dtype/nullability.hpp"
#include "tarnel/array/validity/validity.hpp"
#include "tarnel/buffer/bit_buffer_mut.hpp"

namespace tarnel {

class Mask;

class LazyBitBufferBuilder {
 public:
  // `capacity` is the row count to allocate for when the bits are made.
  explicit LazyBitBufferBuilder(uint64_t capacity = 0) : capacity_(capacity) {}

  // An all-true mask stays a count; other masks become bits (shared bytes are copied).
  static LazyBitBufferBuilder from_mask(Mask mask);

  void append_non_null() { append_non_nulls(1); }
  void append_non_nulls(uint64_t n);
  void append_null() { append_nulls(1); }
  void append_nulls(uint64_t n);
  // Explicit values are appended as bits even when all of them are set.
  void append_validity_mask(const Mask& mask);
  void materialize_if_needed();
  void reserve(uint64_t additional);

  uint64_t len() const { return bits_ ? bits_->len() : len_; }
  bool is_materialized() const { return bits_.has_value(); }
  const BitBufferMut* bits() const { return bits_ ? &*bits_ : nullptr; }

  // The rows' validity; the part is empty afterwards. Recorded bits in a
  // non-nullable builder are a programming error (a stop).
  Validity finish_validity(Nullability nullability);

 private:
  std::optional<BitBufferMut> bits_;
  uint64_t len_ = 0;
  uint64_t capacity_ = 0;
};

}  // namespace tarnel
