// Minimum, maximum and sortedness of a sequence, from base and multiplier.
#include <tarnel/array/aggregate_fn/fns/is_sorted.hpp>
#include <tarnel/array/aggregate_fn/fns/min_max.hpp>
#include <tarnel/array/aggregate_fn/kernels.hpp>
#include <tarnel/array/array/encoding_tables.hpp>

#include "sequence_registration.hpp"
#include "tarnel/sequence/sequence.hpp"

namespace tarnel::sequence {

namespace {

using Answer = TarnelResult<std::optional<Scalar>>;

// as_i64 is read only for signed types; an unsigned step is never negative.
bool is_negative(PValue value) { return ptype_is_signed_int(value.ptype()) && *value.as_i64() < 0; }

// "SequenceMinMaxKernel": the ends of the sequence, ordered by the step's sign.
Answer sequence_min_max(const AggregateFnRef& function, const ArrayRef& array, ExecutionCtx&) {
  // Null for an array of another encoding, in which case the kernel answers none.
  const SequenceData* data = array.data_if<Sequence>();
  if (function.options_if<MinMaxAggregate>() == nullptr || data == nullptr) return std::optional<Scalar>();
  const DType partial = min_max_dtype(array.dtype());
  // An empty sequence must be caught here: `last_value` treats length 0 like length 1 and would
  // report the base as the minimum and maximum of no rows.
  if (array.is_empty()) return std::optional<Scalar>(Scalar::null(partial));
  const PType ptype = data->base.ptype();
  TN_ASSIGN_OR_RETURN(PValue last, SequenceArray::last_value(data->base, data->multiplier, ptype, array.len()));
  // The step's sign decides which end is the smaller. Base 10, step -3 and four rows end at 1, so
  // the minimum is 1 and the maximum 10; with a zero step both ends are the base.
  const bool descending = is_negative(data->multiplier);
  const PValue min = descending ? last : data->base;
  const PValue max = descending ? data->base : last;
  // The fields go in the order minimum, maximum. Both are non-null even for a nullable array,
  // since a non-empty sequence has a value in every row.
  return std::optional<Scalar>(Scalar::struct_(partial, {Scalar::primitive(min, ptype, Nullability::NonNullable),
                                                         Scalar::primitive(max, ptype, Nullability::NonNullable)}));
}

// "SequenceIsSortedKernel": sorted unless the step is negative, strictly so when it is positive.
Answer sequence_is_sorted(const AggregateFnRef& function, const ArrayRef& array, ExecutionCtx& ctx) {
  const IsSortedOptions* options = function.options_if<IsSortedAggregate>();
  // Also guards the `data<Sequence>()` access that follows, which needs an array of this encoding.
  if (options == nullptr || !array.is<Sequence>()) return std::optional<Scalar>();
  const PValue multiplier = array.data<Sequence>().multiplier;
  const bool sorted = !is_negative(multiplier) && !(options->strict && multiplier.is_zero());
  TN_ASSIGN_OR_RETURN(Scalar partial, is_sorted_partial(array, sorted, options->strict, ctx));
  return std::optional<Scalar>(std::move(partial));
}

// Constant initialisation makes both kernels ready before any code can run that registers them.
constinit const AggregateKernel kSequenceMinMax{"SequenceMinMaxKernel", &sequence_min_max};
constinit const AggregateKernel kSequenceIsSorted{"SequenceIsSortedKernel", &sequence_is_sorted};

}  // namespace

void register_sequence_aggregates(const EncodingTables& tables) {
  // Each entry is keyed by the encoding and the aggregate together, so a further aggregate needs
  // its own line here.
  tables.aggregate(Sequence::id(), MinMaxAggregate::id(), kSequenceMinMax);
  tables.aggregate(Sequence::id(), IsSortedAggregate::id(), kSequenceIsSorted);
}

}  // namespace tarnel::sequence
