#pragma once
// The builder of the Null type: only a row count.

#include "tarnel/array/builders/array_builder.hpp"

namespace tarnel {

class NullBuilder final : public ArrayBuilder {
 public:
  NullBuilder() = default;

  const void* as_any() const override { return this; }
  void* as_any_mut() override { return this; }
  BuilderKind kind() const override { return builder_kind<NullBuilder>(); }
  const DType& dtype() const override { return dtype_; }
  uint64_t len() const override { return len_; }
  void append_zeros(uint64_t n) override { len_ += n; }
  void append_nulls_unchecked(uint64_t n) override { len_ += n; }
  TarnelResult<void> append_scalar(const Scalar& scalar) override;
  void reserve(uint64_t) override {}
  // The shared `set_validity` checks the mask's length against the row
  // count; the mask itself says nothing: every row is null.
  void set_validity_unchecked(const Mask&) override {}
  ArrayRef finish() override;

 private:
  DType dtype_ = DType::null();
  uint64_t len_ = 0;
};

}  // namespace tarnel
