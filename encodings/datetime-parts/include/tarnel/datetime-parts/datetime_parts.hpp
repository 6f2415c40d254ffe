#pragma once
// Date-time parts arrays: a timestamp column stored as three integer columns,
// whole days since the epoch (slot 0, "days", carrying the column's nulls),
// seconds within the day (slot 1, "seconds") and the rest below one second in
// the timestamp's unit (slot 2, "subseconds"). Each part has a far smaller
// range than the 64-bit instant and is compressed as a column of its own.
//
// A row is days * 86400 * f + seconds * f + subseconds, f the units per
// second. The split truncates toward zero, so the parts of an instant before
// the epoch are all zero or negative; the sum is computed in wrapping 64-bit
// arithmetic. Construction reads logical types and lengths only.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include <tarnel/array/array/adapter.hpp>
#include <tarnel/array/dtype/temporal/time_unit.hpp>

namespace tarnel {
class DebugWriter;
class ExtensionArray;
}  // namespace tarnel

namespace tarnel::datetime_parts {

struct DateTimePartsData {
  // DateTimePartsData
  void fmt_debug(DebugWriter& w) const;
};

// The encoding's traits, from which its table of operations is made.
struct DateTimeParts {
  using Data = DateTimePartsData;
  static constexpr std::string_view type_name = "tarnel_datetime_parts::DateTimeParts";
  static Id id();

  static TarnelResult<void> validate(const Data& data, const DType& dtype, uint64_t len,
                                     std::span<const ArrayRef> slots);
  // The days part's validity; a non-nullable type answers without reading it.
  static TarnelResult<Validity> validity(const Data& data, const ArrayRef& array);
  // One row of each part, joined (datetime_parts_scalar_at.cpp).
  static TarnelResult<Scalar> scalar_at(const Data& data, const ArrayRef& array, uint64_t index, ExecutionCtx& ctx);
  // "days", "seconds", "subseconds".
  static std::string slot_name(const Data& data, size_t slot);
  // Filters, slices, masks, nullability casts and date-only comparisons moved
  // onto the parts (datetime_parts_rules.cpp).
  static TarnelResult<std::optional<ArrayRef>> reduce_parent(const Data& data, const ArrayRef& child,
                                                             const ArrayRef& parent, size_t slot);
  // Decoding to the canonical timestamp column (datetime_parts_decompress.cpp).
  static TarnelResult<ExecutionStep> execute(ArrayRef array, ExecutionCtx& ctx);
};

class DateTimePartsArray {
 public:
  static Id id() { return DateTimeParts::id(); }

  // The length is the days part's.
  static TarnelResult<ArrayRef> try_new(DType dtype, ArrayRef days, ArrayRef seconds, ArrayRef subseconds);
  // The rebuild path: three slots, checked against `dtype` and `len`.
  static TarnelResult<ArrayRef> try_from_parts(ArraySlots slots, DType dtype, uint64_t len);
  static TarnelResult<void> validate(const DType& dtype, const ArrayRef& days, const ArrayRef& seconds,
                                     const ArrayRef& subseconds, uint64_t len);

  static std::optional<DateTimePartsArray> from_array(ArrayRef array);

  const ArrayRef& array() const& { return array_; }
  ArrayRef into_array() && { return std::move(array_); }
  uint64_t len() const { return array_.len(); }
  const DType& dtype() const { return array_.dtype(); }
  // An absent slot stops ("DateTimePartsSlots days slot", ...).
  const ArrayRef& days() const;
  const ArrayRef& seconds() const;
  const ArrayRef& subseconds() const;

 private:
  explicit DateTimePartsArray(ArrayRef array) : array_(std::move(array)) {}
  ArrayRef array_;
};

// ---- One value (timestamp_parts.cpp) --------------------------------------------------
struct TimestampParts {
  int64_t days = 0;
  int64_t seconds = 0;
  int64_t subseconds = 0;
  friend bool operator==(const TimestampParts&, const TimestampParts&) = default;
};

inline constexpr int64_t kSecondsPerDay = 86'400;

// Units per second; none for the days unit.
std::optional<int64_t> units_per_second(TimeUnit unit);
// Division truncated toward zero; "Cannot handle day-level data" for days.
TarnelResult<TimestampParts> split_timestamp(int64_t value, TimeUnit unit);
// subseconds + f * (seconds + days * 86400), wrapping; the unit must not be days.
int64_t combine_timestamp(const TimestampParts& parts, TimeUnit unit);

// ---- A column (datetime_parts_compress.cpp) ---------------------------------------------
// Three i64 part columns of the input's length; days carries the input's validity.
struct TemporalParts {
  ArrayRef days;
  ArrayRef seconds;
  ArrayRef subseconds;
};
TarnelResult<TemporalParts> split_temporal(const ExtensionArray& temporal, ExecutionCtx& ctx);
// A timestamp column as date-time parts, each part in the narrowest integer
// type that holds it (never u64), still uncompressed.
TarnelResult<ArrayRef> datetime_parts_encode(const ArrayRef& timestamps, ExecutionCtx& ctx);

}  // namespace tarnel::datetime_parts

extern template const tarnel::ArrayVTable tarnel::VTableAdapter<tarnel::datetime_parts::DateTimeParts>::table;
