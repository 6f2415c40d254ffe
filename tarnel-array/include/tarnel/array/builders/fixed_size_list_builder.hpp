#pragma once
// The builder of FixedSizeList arrays. Every row, null rows included, takes
// exactly list-size elements, so the element count is always rows × size.

#include <cstdint>
#include <memory>

#include "tarnel/array/builders/array_builder.hpp"
#include "tarnel/array/builders/lazy_bit_buffer_builder.hpp"

namespace tarnel {

class FixedSizeListBuilder final : public ArrayBuilder {
 public:
  // `capacity` rows; the element builder is sized for whole rows.
  static std::unique_ptr<FixedSizeListBuilder> with_capacity(DType element_dtype, uint32_t list_size, Nullability n,
                                                             uint64_t capacity);

  const DType& element_dtype() const;
  uint32_t list_size() const;

  // One valid row made of all of `array`, which must be of the element type
  // and list-size long.
  TarnelResult<void> append_array_as_list(const ArrayRef& array, ExecutionCtx& ctx);
  // Every row of a fixed-size-list array of the builder's type: its elements
  // (null rows' elements included) and its validity.
  TarnelResult<void> extend_from_fixed_size_list(const ArrayRef& array, ExecutionCtx& ctx);

  const void* as_any() const override { return this; }
  void* as_any_mut() override { return this; }
  BuilderKind kind() const override { return builder_kind<FixedSizeListBuilder>(); }
  const DType& dtype() const override { return dtype_; }
  uint64_t len() const override { return nulls_.len(); }
  void append_zeros(uint64_t n) override;
  void append_nulls_unchecked(uint64_t n) override;
  TarnelResult<void> append_scalar(const Scalar& scalar) override;
  void reserve(uint64_t additional) override;
  void set_validity_unchecked(const Mask& validity) override;
  ArrayRef finish() override;

 private:
  FixedSizeListBuilder(DType dtype, std::unique_ptr<ArrayBuilder> elements, uint64_t capacity)
      : dtype_(std::move(dtype)), elements_(std::move(elements)), nulls_(capacity) {}

  void check_nullable(uint64_t n) const;

  DType dtype_;
  std::unique_ptr<ArrayBuilder> elements_;
  LazyBitBufferBuilder nulls_;
};

}  // namespace tarnel
