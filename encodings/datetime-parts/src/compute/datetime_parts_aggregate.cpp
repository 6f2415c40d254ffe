// Constancy from the parts: a column whose days, seconds and subseconds are
// each constant is constant; one whose parts are each row's one split is
// constant only so. The parts are asked in that order, stopping at the first
// that varies.
#include <tarnel/array/aggregate_fn/fns/is_constant.hpp>
#include <tarnel/array/aggregate_fn/kernels.hpp>
#include <tarnel/array/array/encoding_tables.hpp>
#include <tarnel/array/dtype/temporal/timestamp.hpp>

#include "datetime_parts_registration.hpp"
#include "datetime_parts_split.hpp"
#include "tarnel/datetime-parts/datetime_parts.hpp"

namespace tarnel::datetime_parts {

namespace {

using Answer = TarnelResult<std::optional<Scalar>>;

// "DateTimePartsIsConstantKernel"
Answer datetime_parts_is_constant(const AggregateFnRef& function, const ArrayRef& array, ExecutionCtx& ctx) {
  const std::optional<DateTimePartsArray> view = DateTimePartsArray::from_array(array);
  if (!(function.id() == IsConstantAggregate::id()) || !view) return std::optional<Scalar>();
  bool constant = true;
  for (const ArrayRef* part : {&view->days(), &view->seconds(), &view->subseconds()}) {
    TN_ASSIGN_OR_RETURN(constant, is_constant(*part, ctx));
    if (!constant) break;
  }
  // Parts that vary can still sum to one instant, unless they are each row's one split.
  if (!constant) {
    const TimestampDType* timestamp =
        array.dtype().is_extension() ? TimestampDType::downcast(*array.dtype().as_extension()) : nullptr;
    if (timestamp == nullptr) return std::optional<Scalar>();
    TN_ASSIGN_OR_RETURN(std::optional<Split> split, split_of_parts(*view, timestamp->metadata().unit, ctx));
    if (!split) return std::optional<Scalar>();
  }
  TN_ASSIGN_OR_RETURN(Scalar partial, is_constant_partial(array, constant, ctx));
  return std::optional<Scalar>(std::move(partial));
}

constinit const AggregateKernel kDateTimePartsIsConstant{"DateTimePartsIsConstantKernel",
                                                         &datetime_parts_is_constant};

}  // namespace

void register_datetime_parts_aggregates(const EncodingTables& tables) {
  tables.aggregate(DateTimeParts::id(), IsConstantAggregate::id(), kDateTimePartsIsConstant);
}

}  // namespace tarnel::datetime_parts
