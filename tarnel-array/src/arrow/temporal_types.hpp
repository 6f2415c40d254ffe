#pragma once
// The temporal extension types (date, time, timestamp) and their plain Arrow
// counterparts, in both directions.

#include <optional>

#include "tarnel/array/arrow/data_type.hpp"
#include "tarnel/array/dtype/dtype.hpp"
#include "tarnel/array/dtype/temporal/time_unit.hpp"
#include "tarnel/error/error.hpp"

namespace tarnel::arrow_detail {

// Days have no Arrow time unit: "Cannot convert days to Arrow TimeUnit".
TarnelResult<arrow::TimeUnit> time_unit_to_arrow(TimeUnit unit);
TimeUnit time_unit_from_arrow(arrow::TimeUnit unit);

// The Arrow type of a date, time or timestamp extension type; none for any other extension.
TarnelResult<std::optional<arrow::DataType>> temporal_to_arrow(const ExtDType& ext);

// The extension type of an Arrow Date32, Date64, Time32, Time64 or Timestamp type.
TarnelResult<DType> temporal_from_arrow(const arrow::DataType& type, Nullability n);

}  // namespace tarnel::arrow_detail
