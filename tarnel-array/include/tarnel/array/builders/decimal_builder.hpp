#pragma once
// The builder of decimal arrays. Values are stored in the width that the
// precision selects; values that arrive in another width are widened, or
// narrowed after a range check.

#include <cstdint>
#include <memory>

#include "tarnel/array/builders/array_builder.hpp"
#include "tarnel/array/builders/lazy_bit_buffer_builder.hpp"
#include "tarnel/array/dtype/decimal.hpp"
#include "tarnel/array/scalar/decimal_value.hpp"
#include "tarnel/buffer/buffer_mut.hpp"

namespace tarnel {

class DecimalBuilder final : public ArrayBuilder {
 public:
  DecimalBuilder(uint64_t capacity, DecimalDType decimal, Nullability nullability);
  static std::unique_ptr<DecimalBuilder> with_capacity(uint64_t capacity, DecimalDType decimal,
                                                       Nullability nullability) {
    return std::make_unique<DecimalBuilder>(capacity, decimal, nullability);
  }

  DecimalType values_type() const { return values_type_; }
  DecimalDType decimal_dtype() const;

  // `n` copies of `value` in the storage width; the validity is not touched.
  // A value outside an I8 or I16 storage stops ("decimal conversion failure").
  void append_repeated(int32_t value, uint64_t n);
  // One valid row; a value that does not fit the storage width is an error.
  TarnelResult<void> append_value(const DecimalValue& value) { return append_value_repeated(value, 1); }
  // `n` valid rows of `value`, widened or narrowed to the storage width; a
  // value that does not fit is an error and nothing is appended.
  TarnelResult<void> append_value_repeated(const DecimalValue& value, uint64_t n);
  // Every value of a decimal array (null rows included) and its validity. A
  // value that does not fit the storage width is an error and nothing of
  // the array is appended: stored values are not checked against the
  // precision when arrays are read, so such values can come from a file.
  TarnelResult<void> extend_from_decimal(const ArrayRef& array, ExecutionCtx& ctx);

  const void* as_any() const override { return this; }
  void* as_any_mut() override { return this; }
  BuilderKind kind() const override { return builder_kind<DecimalBuilder>(); }
  const DType& dtype() const override { return dtype_; }
  uint64_t len() const override { return validity_.len(); }
  void append_zeros(uint64_t n) override;
  void append_nulls_unchecked(uint64_t n) override;
  TarnelResult<void> append_scalar(const Scalar& scalar) override;
  void reserve(uint64_t additional) override;
  void set_validity_unchecked(const Mask& validity) override;
  // A DecimalArray; the builder is empty afterwards.
  ArrayRef finish() override;

 private:
  DType dtype_;
  DecimalType values_type_;
  // Raw bytes of native integers of `values_type_`, at its required alignment.
  BufferMut<uint8_t> values_;
  LazyBitBufferBuilder validity_;
};

}  // namespace tarnel
