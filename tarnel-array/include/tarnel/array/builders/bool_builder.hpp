#pragma once
// The builder of Bool arrays: one value bit per row (false for null rows)
// and the lazy validity part.

#include "tarnel/array/builders/array_builder.hpp"
#include "tarnel/array/builders/lazy_bit_buffer_builder.hpp"
#include "tarnel/buffer/bit_buffer_mut.hpp"

namespace tarnel {

class BoolBuilder final : public ArrayBuilder {
 public:
  BoolBuilder(Nullability nullability, uint64_t capacity);
  static std::unique_ptr<BoolBuilder> with_capacity(Nullability nullability, uint64_t capacity) {
    return std::make_unique<BoolBuilder>(nullability, capacity);
  }

  // One valid row.
  void append_value(bool value) {
    values_.append(value);
    validity_.append_non_null();
  }
  // Value bits only: the caller appends the rows' validity itself.
  void append_value_bits(const BitBuffer& bits) { values_.append_buffer(bits); }
  LazyBitBufferBuilder& validity() { return validity_; }

  const void* as_any() const override { return this; }
  void* as_any_mut() override { return this; }
  BuilderKind kind() const override { return builder_kind<BoolBuilder>(); }
  const DType& dtype() const override { return dtype_; }
  uint64_t len() const override { return values_.len(); }
  void append_zeros(uint64_t n) override;
  void append_nulls_unchecked(uint64_t n) override;
  TarnelResult<void> append_scalar(const Scalar& scalar) override;
  void reserve(uint64_t additional) override;
  void set_validity_unchecked(const Mask& validity) override;
  // A BoolArray; the builder is empty afterwards.
  ArrayRef finish() override;

 private:
  DType dtype_;
  BitBufferMut values_;
  LazyBitBufferBuilder validity_;
};

}  // namespace tarnel
