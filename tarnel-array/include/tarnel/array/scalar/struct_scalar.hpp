#pragma once
// `StructScalar`: the view of a Struct scalar, borrowed from it.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "tarnel/array/dtype/dtype.hpp"
#include "tarnel/array/scalar/scalar_value.hpp"

namespace tarnel {

class Scalar;

// One field of a struct value: its type entry and its value.
struct StructFieldValue {
  const FieldDType& dtype;
  const std::optional<ScalarValue>& value;
};

class StructScalar {
 public:
  // "Expected struct scalar, found {}" for a scalar of another kind.
  static TarnelResult<StructScalar> try_from_scalar(const Scalar& scalar);
  static TarnelResult<StructScalar> try_new(const DType& dtype, const std::optional<ScalarValue>& value);

  const DType& dtype() const noexcept { return *dtype_; }
  const StructFields& struct_fields() const;
  bool is_null() const noexcept { return fields_ == nullptr; }
  // The field values in field order, null for a null struct.
  const ScalarValue::Tuple* field_values() const noexcept { return fields_; }

  // Field `index` as a scalar of its type; none past the last field. A null
  // struct has no fields to take and stops the program.
  std::optional<Scalar> field_by_idx(size_t index) const;
  // The fields with their types, in field order; none for a null struct.
  std::optional<std::vector<StructFieldValue>> fields() const;

  // To a struct of as many fields, matched by position; each field is cast
  // to the target field's type.
  TarnelResult<Scalar> cast(const DType& target) const;

  // "null" or "{a: 1i32, b: \"x\"}"
  void fmt_display(std::string& out) const;

 private:
  StructScalar(const DType& dtype, const ScalarValue::Tuple* fields) noexcept : dtype_(&dtype), fields_(fields) {}
  const DType* dtype_;
  const ScalarValue::Tuple* fields_;
};

}  // namespace tarnel
