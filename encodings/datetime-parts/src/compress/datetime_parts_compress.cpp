// A timestamp column split into its three parts, and each part narrowed to
// the smallest integer type that holds it: what the temporal scheme then
// compresses part by part.
#include <fmt/format.h>

#include <tarnel/array/arrays/extension/extension.hpp>
#include <tarnel/array/arrays/primitive/primitive.hpp>
#include <tarnel/array/canonical/canonical.hpp>
#include <tarnel/array/dtype/temporal/temporal_metadata.hpp>
#include <tarnel/buffer/buffer_mut.hpp>

#include "tarnel/datetime-parts/datetime_parts.hpp"

namespace tarnel::datetime_parts {

namespace {

// Narrowed, then kept as a plain primitive column.
TarnelResult<ArrayRef> narrowest(ArrayRef part, ExecutionCtx& ctx) {
  // The width follows the data, part by part, so two columns of the same dtype can end up with
  // different part types. That is why the metadata records a type for each part.
  TN_ASSIGN_OR_RETURN(PrimitiveArray primitive, to_primitive(std::move(part), ctx));
  TN_ASSIGN_OR_RETURN(PrimitiveArray narrow, primitive.minimize_width(ctx));
  return std::move(narrow).into_array();
}

}  // namespace

TarnelResult<TemporalParts> split_temporal(const ExtensionArray& temporal, ExecutionCtx& ctx) {
  TN_ASSIGN_OR_RETURN(PrimitiveArray storage, to_primitive(temporal.storage(), ctx));
  const Nullability nullability = storage.array().dtype().nullability();
  // Whatever integer width the storage has, the loop below reads i64. The cast result need not be
  // a plain primitive column, hence the second to_primitive.
  TN_ASSIGN_OR_RETURN(ArrayRef cast, storage.array().cast(DType::primitive(PType::I64, nullability)));
  TN_ASSIGN_OR_RETURN(PrimitiveArray values, to_primitive(std::move(cast), ctx));
  const TimeUnit unit = temporal.temporal_metadata().unit;

  const std::span<const int64_t> in = values.as_slice<int64_t>();
  const size_t n = in.size();
  auto days = BufferMut<int64_t>::with_capacity(n);
  auto seconds = BufferMut<int64_t>::with_capacity(n);
  auto subseconds = BufferMut<int64_t>::with_capacity(n);
  if (n > 0) {
    // Asked only when there are rows: an empty column yields three empty parts whatever its unit,
    // while a day-level column with rows is an error.
    const std::optional<int64_t> factor = units_per_second(unit);
    if (!factor) return TarnelError::other("Cannot handle day-level data");
    const int64_t f = *factor;
    const int64_t per_day = kSecondsPerDay * f;
    int64_t* d = days.data();
    int64_t* s = seconds.data();
    int64_t* ss = subseconds.data();
    for (size_t i = 0; i < n; ++i) {
      const int64_t v = in[i];
      // Division truncates towards zero, so the parts of a row never have opposite signs. In
      // milliseconds (f = 1000, per_day = 86400000), 86401234 gives 1, 1 and 234, and -1500 gives
      // 0, -1 and -500. In each case days * per_day + seconds * f + subseconds is the value again.
      // Null rows are split too, from whatever their storage holds.
      const int64_t rest = v % per_day;
      d[i] = v / per_day;
      s[i] = rest / f;
      ss[i] = rest % f;
    }
    // The loop wrote through raw pointers into reserved capacity; the lengths are set once all n
    // rows are filled.
    days.set_len(n);
    seconds.set_len(n);
    subseconds.set_len(n);
  }
  // The nulls go to the days alone, as the array's checks require.
  TN_ASSIGN_OR_RETURN(Validity validity, storage.array().validity());
  return TemporalParts{
      PrimitiveArray::from_buffer_mut(std::move(days), std::move(validity)).into_array(),
      PrimitiveArray::from_buffer_mut(std::move(seconds), Validity::non_nullable()).into_array(),
      PrimitiveArray::from_buffer_mut(std::move(subseconds), Validity::non_nullable()).into_array(),
  };
}

TarnelResult<ArrayRef> datetime_parts_encode(const ArrayRef& timestamps, ExecutionCtx& ctx) {
  TN_ASSIGN_OR_RETURN(ExtensionArray temporal, to_extension(timestamps, ctx));
  const std::optional<TemporalMetadata> metadata = TemporalMetadata::from_ext_dtype(*temporal.ext_dtype());
  // A dtype can be temporal without being a timestamp, so the kind is tested as well as the
  // presence of metadata.
  if (!metadata || metadata->kind != TemporalMetadata::Kind::Timestamp) {
    return TarnelError::other(fmt::format("array extension dtype {} is not a timestamp type", timestamps.dtype()));
  }
  // The parts hold bare integers; decoding takes the unit and time zone from this dtype, so it is
  // kept whole.
  DType dtype = temporal.array().dtype();
  TN_ASSIGN_OR_RETURN(TemporalParts parts, split_temporal(temporal, ctx));
  TN_ASSIGN_OR_RETURN(ArrayRef days, narrowest(std::move(parts.days), ctx));
  TN_ASSIGN_OR_RETURN(ArrayRef seconds, narrowest(std::move(parts.seconds), ctx));
  TN_ASSIGN_OR_RETURN(ArrayRef subseconds, narrowest(std::move(parts.subseconds), ctx));
  return DateTimePartsArray::try_new(std::move(dtype), std::move(days), std::move(seconds), std::move(subseconds));
}

}  // namespace tarnel::datetime_parts
