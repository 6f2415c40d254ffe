#include "tarnel/array/array/encoding_tables.hpp"

#include "tarnel/array/aggregate_fn/fns/is_constant.hpp"
#include "tarnel/array/aggregate_fn/fns/is_sorted.hpp"
#include "tarnel/array/aggregate_fn/fns/min_max.hpp"
#include "tarnel/array/aggregate_fn/kernels.hpp"
#include "tarnel/array/aggregate_fn/session.hpp"
#include "tarnel/array/arrays/dict/dict.hpp"
#include "tarnel/array/arrays/filter/filter.hpp"
#include "tarnel/array/scalar/scalar_position.hpp"
#include "tarnel/mask/mask.hpp"

namespace tarnel {

namespace {

using Answer = TarnelResult<std::optional<Scalar>>;

// Whether every valid code names a value. Codes come from files unchecked;
// where one does not, decoding fails, and no kernel answers in its place.
TarnelResult<bool> codes_name_values(const DictArray& dict, ExecutionCtx& ctx) {
  TN_ASSIGN_OR_RETURN(std::optional<MinMaxResult> extremes, min_max(dict.codes(), ctx));
  if (!extremes) return true;
  const uint64_t n = dict.values().len();
  const std::optional<uint64_t> low = scalar_position(extremes->min.as_primitive());
  const std::optional<uint64_t> high = scalar_position(extremes->max.as_primitive());
  return low && high && *low < n && *high < n;
}

// "DictMinMaxKernel": the extremes of a dictionary array are those of the
// values its codes use, found without expanding the dictionary.
TarnelResult<std::optional<Scalar>> dict_min_max(const AggregateFnRef& aggregate_fn, const ArrayRef& array,
                                                 ExecutionCtx& ctx) {
  // Only min_max: min, max and sum share its options but not its partial type.
  const NumericalAggregateOpts* options = aggregate_fn.options_if<MinMaxAggregate>();
  const std::optional<DictArray> dict = DictArray::from_array(array);
  if (options == nullptr || !dict) return std::optional<Scalar>();
  ArrayRef candidates = dict->values();
  if (dict->all_values_referenced()) {
    // The walk below checks the codes; the flag skips it.
    TN_ASSIGN_OR_RETURN(bool named, codes_name_values(*dict, ctx));
    if (!named) return std::optional<Scalar>();
  } else {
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

// Sorted values read through sorted codes are sorted; any other finding
// leaves the question to the general computation.
Answer dict_is_sorted(const AggregateFnRef& function, const ArrayRef& array, ExecutionCtx& ctx) {
  if (!(function.id() == IsSortedAggregate::id())) return std::optional<Scalar>();
  const AnyOptions options = function.as_options();
  if (options.type != &options_type_tag<IsSortedOptions>) return std::optional<Scalar>();
  const bool strict = static_cast<const IsSortedOptions*>(options.value)->strict;
  const std::optional<DictArray> dict = DictArray::from_array(array);
  if (!dict) return std::optional<Scalar>();
  TN_ASSIGN_OR_RETURN(bool values_sorted, compute_is_sorted(dict->values(), strict, ctx));
  if (!values_sorted) return std::optional<Scalar>();
  TN_ASSIGN_OR_RETURN(bool codes_sorted, compute_is_sorted(dict->codes(), strict, ctx));
  if (!codes_sorted) return std::optional<Scalar>();
  TN_ASSIGN_OR_RETURN(bool named, codes_name_values(*dict, ctx));
  if (!named) return std::optional<Scalar>();
  TN_ASSIGN_OR_RETURN(Scalar partial, is_sorted_partial(array, true, strict, ctx));
  return std::optional<Scalar>(std::move(partial));
}

// Constant codes, or constant referenced values.
Answer dict_is_constant(const AggregateFnRef& function, const ArrayRef& array, ExecutionCtx& ctx) {
  if (!(function.id() == IsConstantAggregate::id())) return std::optional<Scalar>();
  const std::optional<DictArray> dict = DictArray::from_array(array);
  if (!dict) return std::optional<Scalar>();
  TN_ASSIGN_OR_RETURN(bool codes_constant, is_constant(dict->codes(), ctx));
  // The walk of the referenced values checks the codes; the other answers do not.
  if (codes_constant || dict->all_values_referenced()) {
    TN_ASSIGN_OR_RETURN(bool named, codes_name_values(*dict, ctx));
    if (!named) return std::optional<Scalar>();
  }
  bool constant = codes_constant;
  if (!constant) {
    if (dict->all_values_referenced()) {
      TN_ASSIGN_OR_RETURN(constant, is_constant(dict->values(), ctx));
    } else {
      TN_ASSIGN_OR_RETURN(BitBuffer referenced, dict->referenced_values_mask(ctx));
      TN_ASSIGN_OR_RETURN(ArrayRef used, FilterArray::try_new(dict->values(), Mask::from_bit_buffer(referenced)));
      TN_ASSIGN_OR_RETURN(used, used.optimized());
      TN_ASSIGN_OR_RETURN(constant, is_constant(used, ctx));
    }
  }
  TN_ASSIGN_OR_RETURN(Scalar partial, is_constant_partial(array, constant, ctx));
  return std::optional<Scalar>(std::move(partial));
}

constinit const AggregateKernel kDictIsConstant{"DictIsConstantKernel", &dict_is_constant};
constinit const AggregateKernel kDictIsSorted{"DictIsSortedKernel", &dict_is_sorted};

}  // namespace

void register_dict_aggregate(const EncodingTables& tables) {
  tables.aggregate(Dict::id(), MinMaxAggregate::id(), kDictMinMax);
  tables.aggregate(Dict::id(), IsConstantAggregate::id(), kDictIsConstant);
  tables.aggregate(Dict::id(), IsSortedAggregate::id(), kDictIsSorted);
}

}  // namespace tarnel
