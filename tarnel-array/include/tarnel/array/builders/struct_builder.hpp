#pragma once
// The builder of Struct types: one builder per field, in field order, and
// the struct's own validity. Every row operation goes to every field builder
// so that the fields stay as long as the struct; a null struct row still
// gives each field a default row.

#include <memory>
#include <vector>

#include "tarnel/array/builders/array_builder.hpp"
#include "tarnel/array/builders/lazy_bit_buffer_builder.hpp"

namespace tarnel {

class StructScalar;

class StructBuilder final : public ArrayBuilder {
 public:
  // One field builder per field of the Struct `dtype`, each with the whole capacity.
  static std::unique_ptr<StructBuilder> with_capacity(const DType& dtype, uint64_t capacity);
  StructBuilder(DType dtype, std::vector<std::unique_ptr<ArrayBuilder>> fields, uint64_t capacity);

  std::vector<std::unique_ptr<ArrayBuilder>>& field_builders() { return fields_; }
  const StructFields& struct_fields() const;
  // One struct value; a field builder's error is returned at once, the
  // fields before it keeping the row.
  TarnelResult<void> append_struct_scalar(const StructScalar& scalar);
  // The struct rows' validity, for appends of whole arrays.
  void append_validity_mask(const Mask& mask) { validity_.append_validity_mask(mask); }

  const void* as_any() const override { return this; }
  void* as_any_mut() override { return this; }
  BuilderKind kind() const override { return builder_kind<StructBuilder>(); }
  const DType& dtype() const override { return dtype_; }
  uint64_t len() const override { return validity_.len(); }
  void append_zeros(uint64_t n) override;
  void append_nulls_unchecked(uint64_t n) override;
  TarnelResult<void> append_scalar(const Scalar& scalar) override;
  void reserve(uint64_t additional) override;
  void set_validity_unchecked(const Mask& validity) override;
  ArrayRef finish() override;

 private:
  DType dtype_;
  std::vector<std::unique_ptr<ArrayBuilder>> fields_;
  LazyBitBufferBuilder validity_;
};

}  // namespace tarnel
