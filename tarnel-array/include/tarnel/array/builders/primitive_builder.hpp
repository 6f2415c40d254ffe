#pragma once
// The builder of primitive arrays, one kind per native type T, so that a
// caller can recognise the builder of exactly its type and write native
// values into it. `UninitRange` hands out the slots after the current rows
// for kernels that fill them in bulk.

#include <cstdint>
#include <memory>
#include <span>

#include "tarnel/array/builders/array_builder.hpp"
#include "tarnel/array/builders/lazy_bit_buffer_builder.hpp"
#include "tarnel/array/dtype/ptype.hpp"
#include "tarnel/buffer/buffer_mut.hpp"

namespace tarnel {

template <NativePType T>
class UninitRange;

template <NativePType T>
class PrimitiveBuilder final : public ArrayBuilder {
 public:
  PrimitiveBuilder(Nullability nullability, uint64_t capacity);
  static std::unique_ptr<PrimitiveBuilder> with_capacity(Nullability nullability, uint64_t capacity) {
    return std::make_unique<PrimitiveBuilder>(nullability, capacity);
  }

  // One valid row.
  void append_value(T value) {
    values_.push(value);
    validity_.append_non_null();
  }
  // Valid rows.
  void append_values(std::span<const T> values) {
    values_.extend_from_slice(values);
    validity_.append_non_nulls(values.size());
  }
  // Values only: the caller appends the rows' validity itself.
  void append_value_slice(std::span<const T> values) { values_.extend_from_slice(values); }
  LazyBitBufferBuilder& validity() { return validity_; }
  std::span<const T> values() const { return values_.as_slice(); }
  // The rows' values, to be overwritten in place (the validity stays).
  std::span<T> values_mut() { return values_.as_mut_slice(); }
  uint64_t capacity() const { return values_.capacity(); }

  // A window of `n` (> 0) slots after the current rows; the capacity must
  // already hold them (`reserve` first). Stops otherwise.
  UninitRange<T> uninit_range(uint64_t n);

  const void* as_any() const override { return this; }
  void* as_any_mut() override { return this; }
  BuilderKind kind() const override { return builder_kind<PrimitiveBuilder>(); }
  const DType& dtype() const override { return dtype_; }
  uint64_t len() const override { return values_.len(); }
  void append_zeros(uint64_t n) override;
  void append_nulls_unchecked(uint64_t n) override;
  TarnelResult<void> append_scalar(const Scalar& scalar) override;
  void reserve(uint64_t additional) override;
  void set_validity_unchecked(const Mask& validity) override;
  // A PrimitiveArray; the builder is empty afterwards.
  ArrayRef finish() override;

 private:
  friend class UninitRange<T>;
  DType dtype_;
  BufferMut<T> values_;
  LazyBitBufferBuilder validity_;
};

// Slots [len, len + n) of a builder's values, written before they become rows.
template <NativePType T>
class UninitRange {
 public:
  uint64_t len() const { return len_; }
  void set_value(uint64_t index, T value);
  // Writes `values` from the window's first slot on.
  void copy_from_slice(std::span<const T> values);
  // Slots [offset, offset + count) of the window, for bulk writing.
  std::span<T> slice_uninit_mut(uint64_t offset, uint64_t count);
  // The window's validity; the mask must have the window's length.
  void append_mask(const Mask& mask);
  // Every slot, written, becomes a row; the validity is not touched.
  void finish() &&;

 private:
  friend class PrimitiveBuilder<T>;
  UninitRange(PrimitiveBuilder<T>& builder, uint64_t len) : builder_(&builder), len_(len) {}
  T* slots() { return builder_->values_.data() + builder_->values_.len(); }
  PrimitiveBuilder<T>* builder_;
  uint64_t len_;
};

#define TN_PRIMITIVE_BUILDER_EXTERN(T)   \
  extern template class PrimitiveBuilder<T>; \
  extern template class UninitRange<T>;
TN_PRIMITIVE_BUILDER_EXTERN(uint8_t)
TN_PRIMITIVE_BUILDER_EXTERN(uint16_t)
TN_PRIMITIVE_BUILDER_EXTERN(uint32_t)
TN_PRIMITIVE_BUILDER_EXTERN(uint64_t)
TN_PRIMITIVE_BUILDER_EXTERN(int8_t)
TN_PRIMITIVE_BUILDER_EXTERN(int16_t)
TN_PRIMITIVE_BUILDER_EXTERN(int32_t)
TN_PRIMITIVE_BUILDER_EXTERN(int64_t)
TN_PRIMITIVE_BUILDER_EXTERN(f16)
TN_PRIMITIVE_BUILDER_EXTERN(float)
TN_PRIMITIVE_BUILDER_EXTERN(double)
#undef TN_PRIMITIVE_BUILDER_EXTERN

}  // namespace tarnel
