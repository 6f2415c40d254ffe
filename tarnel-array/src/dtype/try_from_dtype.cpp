/*
 * Narrows a general DType to its primitive or decimal form. The kind is checked before the
 * accessor runs, and a type of another kind becomes an error that quotes it.
 */
#include <fmt/format.h>

#include "tarnel/array/dtype/dtype.hpp"

namespace tarnel {

TarnelResult<PType> ptype_try_from_dtype(const DType& dtype) {
  if (!dtype.is_primitive()) return TarnelError::other(fmt::format("Cannot convert DType {} into PType", dtype));
  return dtype.as_ptype();
}

TarnelResult<DecimalDType> DecimalDType::try_from_dtype(const DType& dtype) {
  if (!dtype.is_decimal()) return TarnelError::other(fmt::format("Cannot convert DType {} into DecimalType", dtype));
  return dtype.as_decimal();
}

}  // namespace tarnel
