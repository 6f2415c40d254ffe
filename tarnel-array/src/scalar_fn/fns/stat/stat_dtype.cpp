/*
 * Gives the dtype of a statistic over an input: the aggregate's partial dtype made nullable, since
 * a statistic may be absent, or an error where the aggregate offers none.
 */
#include "tarnel/array/scalar_fn/fns/stat/stat_dtype.hpp"

namespace tarnel {

TarnelResult<DType> stat_return_dtype(const AggregateFnRef& aggregate_fn, const DType& input) {
  std::optional<DType> partial = aggregate_fn.partial_dtype(input);
  if (!partial) {
    return TarnelError::other(
        fmt::format("Aggregate function {} does not support input dtype {}", aggregate_fn, input));
  }
  return partial->as_nullable();
}

}  // namespace tarnel
