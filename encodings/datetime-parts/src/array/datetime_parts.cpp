// The date-time parts array: construction with its checks, the view of its
// three slots, validity and slot names.
#include "tarnel/datetime-parts/datetime_parts.hpp"

#include <array>
#include <string_view>

#include <fmt/format.h>

#include <tarnel/array/array/slot_names.hpp>
#include <tarnel/error/stop.hpp>

#include "tarnel/array/array/adapter_impl.hpp"

namespace tarnel::datetime_parts {

namespace {

// The order is the slot order: the accessors below read slots 0, 1 and 2 by number, and the
// plug-in reads its children by the same positions, so a change here must be made in those places
// too.
constexpr std::array<std::string_view, 3> kSlotNames = {"days", "seconds", "subseconds"};

bool is_integer(const DType& dtype) { return dtype.is_primitive() && ptype_is_int(dtype.as_ptype()); }

// The seconds and subseconds parts: integers without nulls.
TarnelResult<void> check_time_part(const ArrayRef& part) {
  const DType& dtype = part.dtype();
  // Nulls are kept in the days alone. A nullable seconds or subseconds part could hold nulls that
  // the column's validity, which is read from the days, would not report.
  if (!is_integer(dtype) || dtype.is_nullable()) {
    return TarnelError::mismatched_types("non-nullable integer", dtype.to_string());
  }
  return ok();
}

// The returned reference points into the slots, so it lasts only as long as they do. A list that
// is too short and an empty slot both stop the program, since the accessors that call this have no
// error to return.
const ArrayRef& slot_or_stop(const ArraySlots& slots, size_t index, std::string_view report) {
  if (slots.size() <= index) tarnel_stop(fmt::format("index out of bounds: the len is {} but the index is {}",
                                                     slots.size(), index));
  const ArrayRef& slot = slots[index];
  if (!slot) tarnel_stop(report);
  return slot;
}

}  // namespace

void DateTimePartsData::fmt_debug(DebugWriter& w) const { w.unit("DateTimePartsData"); }

Id DateTimeParts::id() {
  static constinit IdCell cell{"tarnel.datetimeparts"};
  return Id::intern_static(cell);
}

TarnelResult<void> DateTimePartsArray::validate(const DType& dtype, const ArrayRef& days, const ArrayRef& seconds,
                                                const ArrayRef& subseconds, uint64_t len) {
  // With try_new the length comes from the days, so this holds by itself; it matters where the
  // length arrives separately, as in try_from_parts.
  if (days.len() != len) return TarnelError::other(fmt::format("expected len {}, got {}", len, days.len()));
  const bool nullable = dtype.is_nullable();
  // Nullability must agree in both directions: non-nullable days under a nullable timestamp are
  // refused as well as the reverse.
  if (!is_integer(days.dtype()) || days.dtype().is_nullable() != nullable) {
    return TarnelError::other(fmt::format("Expected integer with nullability {}, got {}", nullable, days.dtype()));
  }
  TN_TRY(check_time_part(seconds));
  TN_TRY(check_time_part(subseconds));
  if (seconds.len() != len || subseconds.len() != len) {
    return TarnelError::other(
        fmt::format("Mismatched lengths {} {} {}", days.len(), seconds.len(), subseconds.len()));
  }
  return ok();
}

TarnelResult<void> DateTimeParts::validate(const Data&, const DType& dtype, uint64_t len,
                                           std::span<const ArrayRef> slots) {
  // The count is tested before any slot is indexed. A wrong count is returned as an error, while
  // an empty slot among the three stops the program.
  if (slots.size() != 3) {
    return TarnelError::other(fmt::format("DateTimePartsArray expects 3 children, got {}", slots.size()));
  }
  if (!slots[0]) tarnel_stop("DateTimePartsSlots days slot");
  if (!slots[1]) tarnel_stop("DateTimePartsSlots seconds slot");
  if (!slots[2]) tarnel_stop("DateTimePartsSlots subseconds slot");
  return DateTimePartsArray::validate(dtype, slots[0], slots[1], slots[2], len);
}

TarnelResult<ArrayRef> DateTimePartsArray::try_new(DType dtype, ArrayRef days, ArrayRef seconds,
                                                   ArrayRef subseconds) {
  // Read before the days are moved into the slots on the next line; afterwards the handle can no
  // longer be asked.
  const uint64_t len = days.len();
  return try_from_parts(ArraySlots{std::move(days), std::move(seconds), std::move(subseconds)}, std::move(dtype),
                        len);
}

TarnelResult<ArrayRef> DateTimePartsArray::try_from_parts(ArraySlots slots, DType dtype, uint64_t len) {
  return tarnel::try_from_parts(
      ArrayParts<DateTimeParts>{DateTimePartsData{}, std::move(dtype), len, std::move(slots), std::nullopt});
}

// None for an array of any other encoding. Callers that dereference the result at once rely on
// having been given a date-time parts array.
std::optional<DateTimePartsArray> DateTimePartsArray::from_array(ArrayRef array) {
  if (!array.is<DateTimeParts>()) return std::nullopt;
  return DateTimePartsArray(std::move(array));
}

const ArrayRef& DateTimePartsArray::days() const {
  return slot_or_stop(array_.slots(), 0, "DateTimePartsSlots days slot");
}
const ArrayRef& DateTimePartsArray::seconds() const {
  return slot_or_stop(array_.slots(), 1, "DateTimePartsSlots seconds slot");
}
const ArrayRef& DateTimePartsArray::subseconds() const {
  return slot_or_stop(array_.slots(), 2, "DateTimePartsSlots subseconds slot");
}

// A non-nullable column is answered without looking at its parts. Otherwise the days' validity is
// the column's own, which holds because validate ties the days' nullability to the dtype and keeps
// nulls out of the other two parts.
TarnelResult<Validity> DateTimeParts::validity(const Data&, const ArrayRef& array) {
  if (!array.dtype().is_nullable()) return Validity::non_nullable();
  return DateTimePartsArray::from_array(array)->days().validity();
}

std::string DateTimeParts::slot_name(const Data&, size_t slot) { return fixed_slot_name(kSlotNames, slot); }

}  // namespace tarnel::datetime_parts

// The encoding's table of operations, made once here.
template struct tarnel::VTableAdapter<tarnel::datetime_parts::DateTimeParts>;
