// The take of a struct array is a struct of taken fields: each field becomes
// a take of its own, read only when a consumer executes it.
#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/dict/dict.hpp"
#include "tarnel/array/arrays/struct/struct.hpp"
#include "tarnel/array/scalar_fn/fns/fill_null/fill_null.hpp"

namespace tarnel {

TarnelResult<ArrayRef> StructArray::take(const ArrayRef& indices) const {
  const uint64_t n = indices.len();
  std::vector<ArrayRef> fields;
  fields.reserve(nfields());
  if (len() == 0 && n == 0) return try_new_with_fields(this->fields(), struct_fields(), 0, Validity::all_invalid());
  if (len() == 0) {
    // Only null indices fit an empty struct: the fields are placeholders under null rows.
    for (const ArrayRef& field : this->fields()) {
      const DType& dtype = field.dtype();
      fields.push_back(
          ConstantArray::make(dtype.is_nullable() ? Scalar::null(dtype) : Scalar::default_value(dtype), n));
    }
    return try_new_with_fields(std::move(fields), struct_fields(), n, Validity::all_invalid());
  }
  // A null index reads row 0 of every field; the struct's validity hides that row.
  ArrayRef field_indices = indices;
  if (indices.dtype().is_nullable()) {
    TN_ASSIGN_OR_RETURN(field_indices, fill_null_array(indices, Scalar::zero_value(indices.dtype().as_nonnullable())));
  }
  for (const ArrayRef& field : this->fields()) {
    TN_ASSIGN_OR_RETURN(ArrayRef taken, tarnel::take(field, field_indices));
    fields.push_back(std::move(taken));
  }
  TN_ASSIGN_OR_RETURN(Validity own, array_.validity());
  TN_ASSIGN_OR_RETURN(Validity taken_validity, own.take(indices));
  return try_new_with_fields(std::move(fields), struct_fields(), n, std::move(taken_validity));
}

}  // namespace tarnel
