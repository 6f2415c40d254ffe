// Parents rewritten onto the parts without executing anything, in this order:
// a filter of parts whose time of day is constant filters the days alone; a
// comparison (or between) of a date-only column with midnight constants
// becomes the same comparison of the days; a cast of nullability casts the
// days; a filter, a mask and a slice move onto the parts.
#include <tarnel/array/arrays/constant/constant.hpp>
#include <tarnel/array/arrays/filter/filter.hpp>
#include <tarnel/array/arrays/scalar_fn/scalar_fn_array.hpp>
#include <tarnel/array/arrays/slice/slice.hpp>
#include <tarnel/array/dtype/temporal/timestamp.hpp>
#include <tarnel/array/scalar/exact_cast.hpp>
#include <tarnel/array/scalar/ext_scalar.hpp>
#include <tarnel/array/scalar/primitive_scalar.hpp>
#include <tarnel/array/scalar_fn/fns/between/between.hpp>
#include <tarnel/array/scalar_fn/fns/binary/binary.hpp>
#include <tarnel/array/scalar_fn/fns/cast/cast.hpp>
#include <tarnel/array/scalar_fn/fns/mask/mask.hpp>
#include <tarnel/error/stop.hpp>

#include "datetime_parts_split.hpp"
#include "tarnel/datetime-parts/datetime_parts.hpp"

namespace tarnel::datetime_parts {

namespace {

using Rewrite = TarnelResult<std::optional<ArrayRef>>;
const std::optional<ArrayRef> kNoRewrite{};

Rewrite rebuilt(DType dtype, ArrayRef days, ArrayRef seconds, ArrayRef subseconds) {
  TN_ASSIGN_OR_RETURN(ArrayRef array, DateTimePartsArray::try_new(std::move(dtype), std::move(days),
                                                                  std::move(seconds), std::move(subseconds)));
  return std::optional<ArrayRef>(std::move(array));
}

bool is_constant_zero(const ArrayRef& part) {
  const std::optional<Scalar> constant = as_constant(part);
  return constant && constant->is_zero().value_or(false);
}

Rewrite filter_constant_time_of_day(const DateTimePartsArray& view, const ArrayRef& parent) {
  const FilterData* filter = parent.data_if<Filter>();
  if (filter == nullptr) return kNoRewrite;
  const std::optional<Scalar> seconds = as_constant(view.seconds());
  const std::optional<Scalar> subseconds = as_constant(view.subseconds());
  if (!seconds || !subseconds) return kNoRewrite;
  const uint64_t kept = filter->mask.true_count();
  TN_ASSIGN_OR_RETURN(ArrayRef days, view.days().filter(filter->mask));
  return rebuilt(view.dtype(), std::move(days), ConstantArray::make(*seconds, kept),
                 ConstantArray::make(*subseconds, kept));
}

// The day of a midnight constant of a timestamp type; none for any other operand.
std::optional<int64_t> midnight_day(const ArrayRef& operand) {
  const std::optional<Scalar> constant = as_constant(operand);
  if (!constant || !constant->dtype().is_extension()) return std::nullopt;
  const TimestampDType* timestamp = TimestampDType::downcast(*constant->dtype().as_extension());
  if (timestamp == nullptr) return std::nullopt;
  const std::optional<PValue> stored = constant->as_extension().to_storage_scalar().as_primitive().pvalue();
  if (!stored || !ptype_is_signed_int(stored->ptype())) return std::nullopt;
  TarnelResult<int64_t> value = stored->cast<int64_t>();
  if (!value.ok()) return std::nullopt;
  TarnelResult<TimestampParts> parts = split_timestamp(*value, timestamp->metadata().unit);
  if (!parts.ok() || parts->seconds != 0 || parts->subseconds != 0) return std::nullopt;
  return parts->days;
}

// Each day constant keeps its operand's nullability, so the rewritten
// comparison has the parent's type. A day the days' integer type cannot
// hold (1960 over days stored as u16) leaves the comparison to the
// comparison kernel, which answers it from the side the day lies on, and a
// between to the decoded values.
Rewrite compare_date_only(const DateTimePartsArray& view, const ArrayRef& parent, size_t slot) {
  if (!parent.is<ScalarFn>()) return kNoRewrite;
  const ScalarFnRef& function = ScalarFnArray::from_array(parent)->scalar_fn();
  const BinaryOpts* binary = function.options_if<BinaryFn>();
  const bool comparison = binary != nullptr && is_comparison(binary->op);
  if (!comparison && function.options_if<BetweenFn>() == nullptr) return kNoRewrite;
  if (!is_constant_zero(view.seconds()) || !is_constant_zero(view.subseconds())) return kNoRewrite;
  const ArrayRef& days = view.days();
  // Days whose rows wrap past i64 are not ordered as their rows: the comparison kernel checks their extremes.
  const TimestampDType* timestamp =
      view.dtype().is_extension() ? TimestampDType::downcast(*view.dtype().as_extension()) : nullptr;
  if (timestamp == nullptr || !days_never_wrap(days, timestamp->metadata().unit)) return kNoRewrite;

  const ArraySlots& operands = parent.slots();
  std::vector<ArrayRef> children;
  children.reserve(operands.size());
  for (size_t i = 0; i < operands.size(); ++i) {
    if (!operands[i]) tarnel_stop("ScalarFnArray child slot");
    if (i == slot) {
      children.push_back(days);
      continue;
    }
    const std::optional<int64_t> day = midnight_day(operands[i]);
    if (!day) return kNoRewrite;
    const DType target = days.dtype().with_nullability(operands[i].dtype().nullability());
    std::optional<Scalar> stored_day = cast_exactly(Scalar::from_i64(*day), target);
    if (!stored_day) return kNoRewrite;
    children.push_back(ConstantArray::make(std::move(*stored_day), days.len()));
  }
  TN_ASSIGN_OR_RETURN(ArrayRef rewritten, ScalarFnArray::try_new(function, std::move(children)));
  TN_ASSIGN_OR_RETURN(ArrayRef optimized, rewritten.optimized());
  return std::optional<ArrayRef>(std::move(optimized));
}

Rewrite cast_nullability(const DateTimePartsArray& view, const ArrayRef& parent) {
  if (!parent.is<ScalarFn>() || parent.encoding_id() != CastFn::id()) return kNoRewrite;
  const DType& target = parent.dtype();
  if (target == view.dtype()) return std::optional<ArrayRef>(view.array());
  if (!target.eq_ignore_nullability(view.dtype())) return kNoRewrite;
  TN_ASSIGN_OR_RETURN(ArrayRef days, view.days().cast(view.days().dtype().with_nullability(target.nullability())));
  return rebuilt(target, std::move(days), view.seconds(), view.subseconds());
}

TarnelResult<std::optional<ArrayRef>> filter_parts(const ArrayRef& child, const Mask& mask) {
  const DateTimePartsArray view = *DateTimePartsArray::from_array(child);
  TN_ASSIGN_OR_RETURN(ArrayRef days, view.days().filter(mask));
  TN_ASSIGN_OR_RETURN(ArrayRef seconds, view.seconds().filter(mask));
  TN_ASSIGN_OR_RETURN(ArrayRef subseconds, view.subseconds().filter(mask));
  return rebuilt(view.dtype(), std::move(days), std::move(seconds), std::move(subseconds));
}

TarnelResult<std::optional<ArrayRef>> slice_parts(const ArrayRef& child, uint64_t start, uint64_t end) {
  const DateTimePartsArray view = *DateTimePartsArray::from_array(child);
  TN_ASSIGN_OR_RETURN(ArrayRef days, view.days().slice(start, end));
  TN_ASSIGN_OR_RETURN(ArrayRef seconds, view.seconds().slice(start, end));
  TN_ASSIGN_OR_RETURN(ArrayRef subseconds, view.subseconds().slice(start, end));
  return rebuilt(view.dtype(), std::move(days), std::move(seconds), std::move(subseconds));
}

Rewrite mask_days(const DateTimePartsArray& view, const ArrayRef& parent, size_t slot) {
  TN_ASSIGN_OR_RETURN(std::optional<ArrayRef> mask, mask_parent_argument(parent, slot));
  if (!mask) return kNoRewrite;
  TN_ASSIGN_OR_RETURN(ArrayRef days, mask_array(view.days(), *mask));
  return rebuilt(view.dtype().as_nullable(), std::move(days), view.seconds(), view.subseconds());
}

}  // namespace

TarnelResult<std::optional<ArrayRef>> DateTimeParts::reduce_parent(const Data&, const ArrayRef& child,
                                                                   const ArrayRef& parent, size_t slot) {
  const DateTimePartsArray view = *DateTimePartsArray::from_array(child);
  if (parent.is<Filter>()) {
    TN_ASSIGN_OR_RETURN(std::optional<ArrayRef> constant_time, filter_constant_time_of_day(view, parent));
    if (constant_time) return constant_time;
    return reduce_filter_parent(child, parent, slot, &filter_parts);
  }
  if (parent.is<Slice>()) return reduce_slice_parent(child, parent, slot, &slice_parts);
  if (!parent.is<ScalarFn>()) return kNoRewrite;
  TN_ASSIGN_OR_RETURN(std::optional<ArrayRef> date_only, compare_date_only(view, parent, slot));
  if (date_only) return date_only;
  TN_ASSIGN_OR_RETURN(std::optional<ArrayRef> cast, cast_nullability(view, parent));
  if (cast) return cast;
  return mask_days(view, parent, slot);
}

}  // namespace tarnel::datetime_parts
