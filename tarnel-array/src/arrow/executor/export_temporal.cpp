// Boolean, date, time and timestamp exports: bits and integers shared with
// Arrow, after a check that a temporal array's unit matches its target.

#include <fmt/format.h>

#include "../temporal_types.hpp"
#include "export_common.hpp"
#include "exporters.hpp"
#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/arrow/export_canonical.hpp"
#include "tarnel/array/canonical/canonical.hpp"
#include "tarnel/array/dtype/temporal/date.hpp"
#include "tarnel/array/dtype/temporal/time.hpp"
#include "tarnel/array/dtype/temporal/timestamp.hpp"

namespace tarnel::arrow_detail {

using arrow::TypeId;

namespace {

// The two overloads exist because the array's dtype holds its zone as a shared pointer and the
// Arrow type as an optional. Both print alike, so a mismatch message can set Some("UTC") against
// None.
std::string zone_debug(const std::optional<std::string>& zone) {
  return zone ? fmt::format("Some(\"{}\")", *zone) : "None";
}

std::string zone_debug(const std::shared_ptr<const std::string>& zone) {
  return zone ? fmt::format("Some(\"{}\")", *zone) : "None";
}

TarnelError mismatch(std::string what, const DataType& type) {
  return TarnelError::other(fmt::format("Cannot convert {} to Arrow type {}", what, type.to_string()));
}

}  // namespace

// The array is decoded to a canonical boolean array first, then its value bits and validity are
// turned into two separate bitmaps that one Arrow node carries.
TarnelResult<ExportedArray> to_arrow_bool(ArrayRef array, ExecutionCtx& ctx) {
  if (!array.dtype().is_boolean()) return cannot_export(array.dtype(), DataType::boolean());
  TN_ASSIGN_OR_RETURN(BoolArray b, to_bool(std::move(array), ctx));
  const BitBuffer bits = b.bit_buffer();
  TN_ASSIGN_OR_RETURN(NullBuffer nulls, null_buffer(b.validity(), b.len(), ctx));
  // One offset serves both bitmaps: the values keep theirs only without a validity bitmap.
  if (nulls.bits || bits.offset() == 0) {
    // With a validity bitmap present, the value bits are brought to start at bit 0, because a node
    // offset would shift the validity as well. Values that already start at bit 0 take this road
    // too.
    return ExportedArray{DataType::boolean(), node(b.len(), std::move(nulls), {bits_from_zero(bits)})};
  }
  arrow::ArrowArrayData data = node(b.len(), std::move(nulls), {bits.buffer()});
  // Without a validity bitmap the whole value buffer is handed over and the node skips the leading
  // bits. For values starting at bit 3 with 10 rows, the offset is 3 and the length stays 10.
  data.offset = static_cast<int64_t>(bits.offset());
  return ExportedArray{DataType::boolean(), std::move(data)};
}

TarnelResult<void> check_temporal_arrow_type(const DType& dtype, const DataType& type) {
  // An array that is not an extension passes unchecked, so plain integers can be exported under a
  // temporal target type.
  if (!dtype.is_extension()) return {};
  const ExtDType& ext = *dtype.as_extension();
  if (const TimestampDType* ts = TimestampDType::downcast(ext)) {
    const TimestampOptions& o = ts->metadata();
    if (type.id() != TypeId::Timestamp)
      return mismatch(fmt::format("Timestamp({}, tz={})", time_unit_display(o.unit), zone_debug(o.tz)), type);
    // A unit without an Arrow counterpart ends here with the conversion's own error, before any
    // unit is compared.
    TN_ASSIGN_OR_RETURN(arrow::TimeUnit unit, time_unit_to_arrow(o.unit));
    if (unit != type.time_unit())
      return TarnelError::other(fmt::format("Cannot convert Timestamp({}) to Arrow Timestamp({}): unit mismatch",
                                            time_unit_display(o.unit), arrow::time_unit_name(type.time_unit())));
    // Zones match when both are absent or both hold the same text. The first comparison must stay
    // in front: it proves the target has a zone before that zone is dereferenced. Names are not
    // resolved, so "UTC" and "+00:00" count as different.
    const bool same_zone = (o.tz == nullptr) == !type.time_zone() && (o.tz == nullptr || *o.tz == *type.time_zone());
    if (!same_zone)
      return TarnelError::other(
          fmt::format("Cannot convert Timestamp(tz={}) to Arrow Timestamp(tz={}): timezone mismatch",
                      zone_debug(o.tz), zone_debug(type.time_zone())));
    return {};
  }
  if (const DateDType* date = DateDType::downcast(ext)) {
    const TimeUnit u = date->metadata();
    // A date has two accepted pairings, days with Date32 and milliseconds with Date64;
    // milliseconds with Date32 is a mismatch even though both are dates.
    if ((u == TimeUnit::Days && type.id() == TypeId::Date32) ||
        (u == TimeUnit::Milliseconds && type.id() == TypeId::Date64))
      return {};
    return mismatch(fmt::format("Date({})", time_unit_display(u)), type);
  }
  if (const TimeDType* time = TimeDType::downcast(ext)) {
    const TimeUnit u = time->metadata();
    const bool time_target = type.id() == TypeId::Time32 || type.id() == TypeId::Time64;
    // Days is ruled out before the unit conversion is dereferenced, since the dereference needs a
    // successful result. The order of these conditions therefore matters.
    if (time_target && u != TimeUnit::Days && *time_unit_to_arrow(u) == type.time_unit()) return {};
    return mismatch(fmt::format("Time({})", time_unit_display(u)), type);
  }
  return TarnelError::other(
      fmt::format("Cannot convert extension {} to Arrow type {}", ext.id().as_str(), type.to_string()));
}

TarnelResult<ExportedArray> to_arrow_temporal(ArrayRef array, const DataType& type, ExecutionCtx& ctx) {
  // The check runs before the cast, because afterwards the values are bare integers and their unit
  // can no longer be compared.
  TN_TRY(check_temporal_arrow_type(array.dtype(), type));
  // The primitive export's cast reduces a temporal array to its storage integers.
  const bool narrow = type.id() == TypeId::Date32 || type.id() == TypeId::Time32;
  TN_ASSIGN_OR_RETURN(ExportedArray values,
                      to_arrow_primitive(std::move(array), narrow ? DataType::int32() : DataType::int64(), ctx));
  // Only the type label changes here; the 32-bit or 64-bit integers, the validity and the null
  // count stay as the primitive export made them.
  values.data_type = type;
  return values;
}

}  // namespace tarnel::arrow_detail
