#pragma once
// `ExtScalar`: the view of an extension scalar, borrowed from it. The value
// is its storage type's value.

#include <optional>
#include <string>

#include "tarnel/array/dtype/dtype.hpp"
#include "tarnel/array/scalar/scalar_value.hpp"

namespace tarnel {

class Scalar;

class ExtScalar {
 public:
  // "Expected extension scalar, found {}" for a type of another kind.
  static TarnelResult<ExtScalar> try_new(const DType& dtype, const std::optional<ScalarValue>& value);

  const DType& dtype() const noexcept { return *dtype_; }
  const ExtDTypeRef& ext_dtype() const { return dtype_->as_extension(); }
  // The storage value, null for a null scalar.
  const ScalarValue* value() const noexcept { return value_; }
  bool is_null() const noexcept { return value_ == nullptr; }

  // The same value as a scalar of the storage type.
  Scalar to_storage_scalar() const;

  // To the storage type (either nullability), or to an extension of the same
  // identifier, metadata and storage type.
  TarnelResult<Scalar> cast(const DType& target) const;

  // "null", or the extension's own display of the value.
  void fmt_display(std::string& out) const;

 private:
  ExtScalar(const DType& dtype, const ScalarValue* value) noexcept : dtype_(&dtype), value_(value) {}
  const DType* dtype_;
  const ScalarValue* value_;
};

}  // namespace tarnel
