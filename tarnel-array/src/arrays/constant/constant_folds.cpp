// Lazy functions over a constant fold into a new constant: the result is
// computed on the scalar alone, whatever the length.
#include "tarnel/array/arrays/constant/constant.hpp"

namespace tarnel {

TarnelResult<std::optional<ArrayRef>> ConstantArray::cast_reduce(const ArrayRef& array, const DType& target) {
  auto cast = array.data<Constant>().scalar.cast(target);
  if (!cast.ok()) return std::optional<ArrayRef>{};
  return std::optional<ArrayRef>(make(std::move(cast).value(), array.len()));
}

TarnelResult<std::optional<ArrayRef>> ConstantArray::not_reduce(const ArrayRef& array) {
  const Scalar& scalar = array.data<Constant>().scalar;
  const std::optional<bool> value = scalar.as_bool().value();
  if (!value) return std::optional<ArrayRef>(make(Scalar::null(array.dtype()), array.len()));
  return std::optional<ArrayRef>(make(Scalar::boolean(!*value, array.dtype().nullability()), array.len()));
}

TarnelResult<std::optional<ArrayRef>> ConstantArray::fill_null_reduce(const ArrayRef& array, const Scalar& fill) {
  if (fill.is_null()) return TarnelError::other("fill_null requires a non-null fill value");
  const Scalar& scalar = array.data<Constant>().scalar;
  if (scalar.is_null()) return std::optional<ArrayRef>(make(fill, array.len()));
  TN_ASSIGN_OR_RETURN(Scalar cast, scalar.cast(fill.dtype()));
  return std::optional<ArrayRef>(make(std::move(cast), array.len()));
}

}  // namespace tarnel
