// Take through a dictionary parent: the indices are executed once and each
// part is taken with them, so no timestamp is decoded for a take.
#include <tarnel/array/array/encoding_tables.hpp>
#include <tarnel/array/arrays/dict/dict.hpp>
#include <tarnel/array/arrays/primitive/primitive.hpp>
#include <tarnel/array/canonical/canonical.hpp>
#include <tarnel/array/optimizer/parent_adaptors.hpp>
#include <tarnel/array/optimizer/registered_kernel.hpp>
#include <tarnel/array/scalar_fn/fns/fill_null/fill_null.hpp>
#include <tarnel/array/stats/stats_set.hpp>
#include <tarnel/error/stop.hpp>

#include "datetime_parts_registration.hpp"
#include "tarnel/datetime-parts/datetime_parts_compute.hpp"

namespace tarnel::datetime_parts {

namespace {

// The value a time part holds at rows of null indices: its cached minimum,
// so the part's range does not grow, else 0.
TarnelResult<Scalar> fill_value(const ArrayRef& part) {
  const std::optional<StatValue> min = part.statistics().get(Stat::Min);
  Scalar fill = min && !min->is_absent() ? min->value : Scalar::primitive(PValue(int64_t{0}), PType::I64,
                                                                           Nullability::NonNullable);
  return fill.cast(part.dtype());
}

TarnelResult<ArrayRef> filled(ArrayRef taken, const ArrayRef& part, ExecutionCtx& ctx) {
  TN_ASSIGN_OR_RETURN(Scalar fill, fill_value(part));
  return fill_null_array(std::move(taken), std::move(fill), &ctx.session());
}

struct DateTimePartsTake {
  using Encoding = DateTimeParts;
  static constexpr std::string_view name = "DateTimeParts";
  static TarnelResult<std::optional<ArrayRef>> take(const ArrayRef& array, const ArrayRef& codes,
                                                    ExecutionCtx& ctx) {
    TN_ASSIGN_OR_RETURN(ArrayRef taken, datetime_parts_take(array, codes, ctx));
    return std::optional<ArrayRef>(std::move(taken));
  }
};

}  // namespace

TarnelResult<ArrayRef> datetime_parts_take(const ArrayRef& array, const ArrayRef& indices, ExecutionCtx& ctx) {
  const DateTimePartsArray view = *DateTimePartsArray::from_array(array);
  TN_ASSIGN_OR_RETURN(PrimitiveArray primitive, to_primitive(indices, ctx));
  const ArrayRef& codes = primitive.array();
  TN_ASSIGN_OR_RETURN(ArrayRef days, view.days().take(codes));
  TN_ASSIGN_OR_RETURN(ArrayRef seconds, view.seconds().take(codes));
  TN_ASSIGN_OR_RETURN(ArrayRef subseconds, view.subseconds().take(codes));
  DType dtype = view.dtype().with_nullability(days.dtype().nullability());
  if (!seconds.dtype().is_nullable() && !subseconds.dtype().is_nullable()) {
    return DateTimePartsArray::try_new(std::move(dtype), std::move(days), std::move(seconds), std::move(subseconds));
  }
  // Time parts are never nullable, so a nullable take of one means the
  // indices carry nulls, and then every taken part must be nullable.
  const auto require = [](bool holds, std::string_view message) {
    if (!holds) tarnel_panic(TarnelError::other(std::string(message)));
  };
  require(days.dtype().is_nullable(), "Mismatched types: days is not nullable, seconds is nullable");
  require(seconds.dtype().is_nullable(), "Mismatched types: seconds is not nullable, days is nullable");
  require(subseconds.dtype().is_nullable(),
          "Mismatched types: subseconds is not nullable, days & seconds are nullable");
  require(codes.dtype().is_nullable(), "Mismatched types: indices are not nullable, days & seconds are nullable");
  TN_ASSIGN_OR_RETURN(seconds, filled(std::move(seconds), view.seconds(), ctx));
  TN_ASSIGN_OR_RETURN(subseconds, filled(std::move(subseconds), view.subseconds(), ctx));
  return DateTimePartsArray::try_new(std::move(dtype), std::move(days), std::move(seconds), std::move(subseconds));
}

void register_datetime_parts_take(const EncodingTables& tables) {
  tables.execute_parent(Dict::id(), DateTimeParts::id(),
                        registered_execute_parent_kernel<DateTimeParts, TakeExecuteAdaptor<DateTimePartsTake>>());
}

}  // namespace tarnel::datetime_parts
