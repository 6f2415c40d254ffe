#pragma once
// A dictionary compared with a constant: the values are compared once and
// the codes select the results, so the work is per distinct value, not per
// row. A null code stays a null row.

#include <optional>

#include "tarnel/array/array/array_ref.hpp"
#include "tarnel/array/scalar_fn/fns/binary/compare_operator.hpp"
#include "tarnel/error/error.hpp"

namespace tarnel {

class ArrayKernels;
class ExecutionCtx;

// None unless `other` is a constant and the codes are at least as many as the
// values (fewer rows than values would compare values that no row reads).
TarnelResult<std::optional<ArrayRef>> dict_compare_constant(const ArrayRef& dict, const ArrayRef& other,
                                                            CompareOperator op, ExecutionCtx& ctx);

}  // namespace tarnel
