/*
 * Gives struct-typed access to a scalar: reading fields by position, casting field by field, and
 * printing. The view points at the value's tuple instead of copying it, so that value must outlive
 * the view, and a null pointer stands for a null struct. Types and values are paired by position,
 * and the methods differ in how they treat a null struct or a count that does not match.
 */
#include "tarnel/array/scalar/struct_scalar.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "scalar_internal.hpp"
#include "tarnel/array/scalar/scalar.hpp"

namespace tarnel {

using scalar_detail::resolve_field;

TarnelResult<StructScalar> StructScalar::try_from_scalar(const Scalar& scalar) {
  return try_new(scalar.dtype(), scalar.value());
}

TarnelResult<StructScalar> StructScalar::try_new(const DType& dtype, const std::optional<ScalarValue>& value) {
  if (!dtype.is_struct()) return TarnelError::other(fmt::format("Expected struct scalar, found {}", dtype));
  // as_tuple is reached just for a value that is present; a null struct still gives a valid view.
  return StructScalar(dtype, value ? &value->as_tuple() : nullptr);
}

const StructFields& StructScalar::struct_fields() const {
  if (!dtype_->is_struct()) scalar_detail::panic_other("StructScalar always has struct dtype");
  return dtype_->as_struct_fields();
}

std::optional<Scalar> StructScalar::field_by_idx(size_t index) const {
  // A null struct panics, while an index past the type's fields returns nullopt. Callers that may
  // hold a null have to test for it first.
  if (fields_ == nullptr) tarnel_panic(TarnelError::assertion_failed("Can't take field out of null struct scalar"));
  const StructFields& fields = struct_fields();
  if (index >= fields.size()) return std::nullopt;
  DType dtype = resolve_field(fields.dtypes()[index]);
  if (index >= fields_->size()) {
    tarnel_stop(fmt::format("index out of bounds: the len is {} but the index is {}", fields_->size(), index));
  }
  // This calls the constructor directly, without the check that Scalar::try_new runs on a value.
  return Scalar(std::move(dtype), (*fields_)[index]);
}

std::optional<std::vector<StructFieldValue>> StructScalar::fields() const {
  if (fields_ == nullptr) return std::nullopt;
  const auto dtypes = struct_fields().dtypes();
  std::vector<StructFieldValue> out;
  // The shorter side sets the length, so unpaired types or values are left out here, where
  // fmt_display would panic.
  const size_t n = std::min(dtypes.size(), fields_->size());
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) out.push_back(StructFieldValue{dtypes[i], (*fields_)[i]});
  return out;
}

// Fields are matched by position and take the target's names: casting {a, b} to {x, y} turns a
// into x. The kind and field count are checked before null, so even a null struct is refused a
// target with another number of fields.
TarnelResult<Scalar> StructScalar::cast(const DType& target) const {
  if (!target.is_struct()) {
    return TarnelError::other(
        fmt::format("Cannot cast struct to {}: struct can only be cast to struct", target));
  }
  const StructFields& source_fields = struct_fields();
  const StructFields& target_fields = target.as_struct_fields();
  if (source_fields.size() != target_fields.size()) {
    return TarnelError::other(fmt::format("Cannot cast between structs with different number of fields: {} and {}",
                                          source_fields.size(), target_fields.size()));
  }
  if (fields_ == nullptr) return Scalar::null(target);
  ScalarValue::Tuple cast_values;
  cast_values.reserve(source_fields.size());
  for (size_t i = 0; i < source_fields.size(); ++i) {
    DType source_dtype = resolve_field(source_fields.dtypes()[i]);
    if (i >= fields_->size()) tarnel_panic(TarnelError::assertion_failed("Iterating over scalar fields"));
    TN_ASSIGN_OR_RETURN(Scalar field, Scalar::try_new(std::move(source_dtype), (*fields_)[i]));
    const DType target_dtype = resolve_field(target_fields.dtypes()[i]);
    TN_ASSIGN_OR_RETURN(Scalar cast_field, field.cast(target_dtype));
    // A field that is null after its cast goes in as an empty optional, keeping later fields in
    // position.
    cast_values.push_back(std::move(cast_field).into_value());
  }
  // The finished tuple is checked against the target as a whole, which includes whether each
  // target field may be null.
  return Scalar::try_new(target, ScalarValue::tuple(std::move(cast_values)));
}

void StructScalar::fmt_display(std::string& out) const {
  if (fields_ == nullptr) {
    out += "null";
    return;
  }
  const StructFields& fields = struct_fields();
  out += '{';
  // Taking the larger count makes the loop reach any mismatch: with two fields and three values,
  // the pass for index 2 panics instead of printing a partial struct as if it were whole.
  const size_t n = std::max(fields.size(), fields_->size());
  for (size_t i = 0; i < n; ++i) {
    // Values and fields are paired one to one; a value without its field
    // (or the reverse) is a broken scalar.
    if (i >= fields.size() || i >= fields_->size()) {
      scalar_detail::panic_other(
          fmt::format("StructScalar has {} fields but {} values", fields.size(), fields_->size()));
    }
    if (i > 0) out += ", ";
    out += fields.names()[i].view();
    out += ": ";
    tarnel_expect(Scalar::try_new(resolve_field(fields.dtypes()[i]), (*fields_)[i]),
                  "unable to construct a struct `Scalar`")
        .fmt_display(out);
  }
  out += '}';
}

}  // namespace tarnel
