#pragma once
// The builder of List arrays. Whatever arrives (rows, list arrays, list-view
// arrays) is laid out back to back in row order, so the finished list view is
// always zero-copy to a list: offset[i + 1] = offset[i] + size[i].
//
// O and S are the unsigned types of the offsets and sizes; `builder_with_capacity`
// makes the u64/u64 instance, narrower ones are made directly.

#include <cstdint>
#include <memory>

#include "tarnel/array/builders/array_builder.hpp"
#include "tarnel/array/builders/lazy_bit_buffer_builder.hpp"
#include "tarnel/array/builders/primitive_builder.hpp"

namespace tarnel {

template <class O, class S>
class ListViewBuilder final : public ArrayBuilder {
 public:
  // `element_capacity` elements and `capacity` rows.
  static std::unique_ptr<ListViewBuilder> with_capacity(DType element_dtype, Nullability nullability,
                                                        uint64_t element_capacity, uint64_t capacity);
  // The same for capacities read from outside input: an error, before any
  // allocation, when the rows or the elements could not be reserved.
  static TarnelResult<std::unique_ptr<ListViewBuilder>> try_with_capacity(DType element_dtype,
                                                                          Nullability nullability,
                                                                          uint64_t element_capacity,
                                                                          uint64_t capacity);

  const DType& element_dtype() const;
  // One valid row holding all of `array`, which must be of the element type.
  TarnelResult<void> append_array_as_list(const ArrayRef& array, ExecutionCtx& ctx);

  const void* as_any() const override { return this; }
  void* as_any_mut() override { return this; }
  BuilderKind kind() const override { return builder_kind<ListViewBuilder>(); }
  const DType& dtype() const override { return dtype_; }
  uint64_t len() const override { return offsets_->len(); }
  void append_zeros(uint64_t n) override;
  // Empty null rows; no nullability check (`finish` stops on nulls in a
  // non-nullable builder).
  void append_nulls_unchecked(uint64_t n) override;
  TarnelResult<void> append_scalar(const Scalar& scalar) override;
  void reserve(uint64_t additional) override;
  void set_validity_unchecked(const Mask& validity) override;
  // A ListViewArray flagged zero-copy-to-list; the builder is empty afterwards.
  ArrayRef finish() override;
  TarnelResult<void> append_list_array(const ArrayRef& array, ExecutionCtx& ctx) override;
  TarnelResult<void> append_listview_array(const ArrayRef& array, ExecutionCtx& ctx) override;

 private:
  ListViewBuilder(DType dtype, std::unique_ptr<ArrayBuilder> elements, uint64_t capacity);

  // Stops unless `count` more elements keep the element count below O's maximum.
  uint64_t check_room(uint64_t count) const;
  void push_rows(uint64_t n, uint64_t size_each);

  DType dtype_;
  std::unique_ptr<PrimitiveBuilder<O>> offsets_;
  std::unique_ptr<PrimitiveBuilder<S>> sizes_;
  std::unique_ptr<ArrayBuilder> elements_;
  LazyBitBufferBuilder nulls_;
};

extern template class ListViewBuilder<uint8_t, uint8_t>;
extern template class ListViewBuilder<uint16_t, uint16_t>;
extern template class ListViewBuilder<uint32_t, uint32_t>;
extern template class ListViewBuilder<uint64_t, uint64_t>;

}  // namespace tarnel
