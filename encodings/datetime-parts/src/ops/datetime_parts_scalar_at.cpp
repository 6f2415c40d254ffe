// One row read from its three parts and joined, without decoding the column.
#include <fmt/format.h>

#include <tarnel/array/dtype/temporal/timestamp.hpp>
#include <tarnel/array/scalar/primitive_scalar.hpp>
#include <tarnel/error/stop.hpp>

#include "tarnel/array/executor/execution.hpp"
#include "tarnel/array/scalar/scalar.hpp"
#include "tarnel/datetime-parts/datetime_parts.hpp"

namespace tarnel::datetime_parts {

namespace {

// A part's value widened to i64; a u64 value of 2^63 or more is an error,
// as it is for any other read of a scalar as i64.
TarnelResult<int64_t> part_value(const ArrayRef& part, uint64_t index, ExecutionCtx& ctx, std::string_view report) {
  TN_ASSIGN_OR_RETURN(Scalar scalar, part.scalar_at(index, ctx));
  const PrimitiveScalar primitive = scalar.as_primitive();
  const std::optional<PValue> value = primitive.pvalue();
  if (!value) tarnel_stop(report);
  TarnelResult<int64_t> wide = value->cast<int64_t>();
  if (!wide.ok()) return scalar_detail::out_of_range_error(primitive.ptype(), "i64");
  return wide;
}

}  // namespace

TarnelResult<Scalar> DateTimeParts::scalar_at(const Data&, const ArrayRef& array, uint64_t index, ExecutionCtx& ctx) {
  const DType& dtype = array.dtype();
  if (!dtype.is_extension()) {
    return TarnelError::other(fmt::format("DateTimePartsArray must have extension dtype, found {}", dtype));
  }
  const TimestampDType* timestamp = TimestampDType::downcast(*dtype.as_extension());
  if (timestamp == nullptr) return TarnelError::compute("must decode TemporalMetadata from extension metadata");
  TN_ASSIGN_OR_RETURN(bool valid, array.is_valid(index, ctx));
  if (!valid) return Scalar::null(dtype);

  const DateTimePartsArray view = *DateTimePartsArray::from_array(array);
  TimestampParts parts;
  TN_ASSIGN_OR_RETURN(parts.days, part_value(view.days(), index, ctx, "days fits in i64"));
  TN_ASSIGN_OR_RETURN(parts.seconds, part_value(view.seconds(), index, ctx, "seconds fits in i64"));
  TN_ASSIGN_OR_RETURN(parts.subseconds, part_value(view.subseconds(), index, ctx, "subseconds fits in i64"));
  const TimestampOptions& options = timestamp->metadata();
  if (options.unit == TimeUnit::Days) return TarnelError::other("Cannot handle day-level data");

  const Nullability nullability = dtype.nullability();
  const int64_t value = combine_timestamp(parts, options.unit);
  const DType result = Timestamp::dtype(options.unit, options.tz, nullability);
  // Checked: parts read from a file can join to an instant the type refuses.
  return Scalar::try_new(result, Scalar::primitive(PValue(value), PType::I64, nullability).into_value());
}

}  // namespace tarnel::datetime_parts
