/*
 * Narrows extension arrays to the temporal types: timestamp, date and time. `try_from_array`
 * reports another array as an error, whereas `temporal_metadata` expects a temporal type and stops
 * the program without one.
 */
#include "tarnel/array/arrays/extension/extension_temporal.hpp"

#include <fmt/format.h>

#include "tarnel/array/arrays/extension/extension.hpp"
#include "tarnel/array/dtype/temporal/date.hpp"
#include "tarnel/array/dtype/temporal/time.hpp"
#include "tarnel/array/dtype/temporal/timestamp.hpp"
#include "tarnel/error/stop.hpp"

namespace tarnel {

TarnelResult<TemporalArray> TemporalArray::try_from_array(ArrayRef array) {
  // Must come before the dtype is read as an extension, which the next step takes for granted.
  if (!array.is<Extension>()) return TarnelError::other("array must be an ExtensionArray");
  const ExtDType& ext = *array.dtype().as_extension();
  if (TimestampDType::downcast(ext) != nullptr || DateDType::downcast(ext) != nullptr ||
      TimeDType::downcast(ext) != nullptr) {
    return TemporalArray(std::move(array));
  }
  return TarnelError::other(fmt::format("array extension dtype {} is not a temporal type", array.dtype()));
}

TemporalMetadata ExtensionArray::temporal_metadata() const {
  return tarnel_expect(TemporalMetadata::from_ext_dtype(*ext_dtype()), "Failed to downcast ExtDTypeRef");
}

}  // namespace tarnel
