#pragma once
// Whether a node's parts are each row's one split, so that kernels may
// answer on the parts. The sum of the parts is what a row is, and another
// writer may give seconds of a whole day or more, or time-of-day parts of
// the other sign than the day: then equal parts are not equal rows, and the
// day alone does not order them. The parts are one split when, from their
// extremes, every time of day lies within a day on one side of midnight and
// no sum wraps.

#include <cstdint>
#include <optional>

#include <tarnel/array/dtype/temporal/time_unit.hpp>

#include "tarnel/datetime-parts/datetime_parts.hpp"

namespace tarnel::datetime_parts {

enum class Split : uint8_t {
  Floor,    // time of day in [0, one day): days rounded down
  Ceiling,  // time of day in (-one day, 0]: days rounded up, as the writer splits instants before the epoch
};

// How every row of `view` is split; none when the extremes of its parts do
// not show one split (the caller then decodes).
TarnelResult<std::optional<Split>> split_of_parts(const DateTimePartsArray& view, TimeUnit unit, ExecutionCtx& ctx);

// The parts `split_timestamp` gave (so the unit is not days), split as `split` says.
TimestampParts resplit(const TimestampParts& truncated, TimeUnit unit, Split split);

// Whether days * one day of `unit` fits in i64 for every value the days
// part's type can hold or its cached exact extremes allow, without computing
// anything.
bool days_never_wrap(const ArrayRef& days, TimeUnit unit);

}  // namespace tarnel::datetime_parts
