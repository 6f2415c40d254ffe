// "DictMinMaxKernel": the extremes of a dictionary array are those of the
// values its codes use, found without expanding the dictionary.
#include "tarnel/array/aggregate_fn/fns/min_max.hpp"
#include "tarnel/array/aggregate_fn/session.hpp"
#include "tarnel/array/arrays/dict/dict.hpp"
#include "tarnel/array/arrays/filter/filter.hpp"
#include "tarnel/mask/mask.hpp"

namespace tarnel {

namespace {

TarnelResult<std::optional<Scalar>> dict_min_max(const AggregateFnRef& aggregate_fn, const ArrayRef& array,
                                                 ExecutionCtx& ctx) {
  // Only min_max: min, max and sum share its options but not its partial type.
  const NumericalAggregateOpts* options = aggregate_fn.options_if<MinMaxAggregate>();
  const std::optional<DictArray> dict = DictArray::from_array(array);
  if (options == nullptr || !dict) return std::optional<Scalar>();
  ArrayRef candidates = dict->values();
  if (!dict->all_values_referenced()) {
    TN_ASSIGN_OR_RETURN(BitBuffer referenced, dict->referenced_values_mask(ctx));
    TN_ASSIGN_OR_RETURN(candidates, FilterArray::try_new(std::move(candidates), Mask::from_bit_buffer(referenced)));
    TN_ASSIGN_OR_RETURN(candidates, candidates.optimized());
  }
  TN_ASSIGN_OR_RETURN(std::optional<MinMaxResult> extremes, min_max(candidates, ctx, options->skip_nans));
  const DType partial = min_max_dtype(array.dtype());
  if (!extremes) return std::optional<Scalar>(Scalar::null(partial));
  const DType field = array.dtype().as_nonnullable();
  TN_ASSIGN_OR_RETURN(Scalar min, extremes->min.cast(field));
  TN_ASSIGN_OR_RETURN(Scalar max, extremes->max.cast(field));
  return std::optional<Scalar>(Scalar::struct_(partial, {std::move(min), std::move(max)}));
}

constinit const AggregateKernel kDictMinMax{"DictMinMaxKernel", &dict_min_max};

}  // namespace

void register_dict_min_max_kernel(const AggregateFnSession& session) {
  session.register_kernel(Dict::id(), MinMaxAggregate::id(), kDictMinMax);
}

}  // namespace tarnel
