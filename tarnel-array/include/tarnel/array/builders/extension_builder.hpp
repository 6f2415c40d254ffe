#pragma once
// The builder of Extension types: every row goes to a builder of the storage
// type; `finish` wraps the storage array in an extension array.

#include <memory>

#include "tarnel/array/builders/array_builder.hpp"

namespace tarnel {

class ExtensionBuilder final : public ArrayBuilder {
 public:
  // `dtype` must be an Extension type.
  static std::unique_ptr<ExtensionBuilder> with_capacity(const DType& dtype, uint64_t capacity);
  ExtensionBuilder(DType dtype, std::unique_ptr<ArrayBuilder> storage);

  ArrayBuilder& storage_builder() { return *storage_; }

  const void* as_any() const override { return this; }
  void* as_any_mut() override { return this; }
  BuilderKind kind() const override { return builder_kind<ExtensionBuilder>(); }
  const DType& dtype() const override { return dtype_; }
  uint64_t len() const override { return storage_->len(); }
  void append_zeros(uint64_t n) override { storage_->append_zeros(n); }
  // The storage builder keeps its own nullability check.
  void append_nulls_unchecked(uint64_t n) override { storage_->append_nulls(n); }
  TarnelResult<void> append_scalar(const Scalar& scalar) override;
  void reserve(uint64_t additional) override { storage_->reserve(additional); }
  TarnelResult<void> set_validity(const Mask& validity) override;
  void set_validity_unchecked(const Mask& validity) override { storage_->set_validity_unchecked(validity); }
  ArrayRef finish() override;

 private:
  DType dtype_;
  std::unique_ptr<ArrayBuilder> storage_;
};

}  // namespace tarnel
