#pragma once
// The plug-in of the date-time parts encoding ("tarnel.datetimeparts"): the
// metadata message `DateTimePartsMetadata` (the three parts' element types),
// no buffers, three children (days, seconds, subseconds); and the one routine
// that registers the encoding.

#include <cstdint>
#include <span>
#include <vector>

#include <tarnel/array/array/plugin.hpp>
#include <tarnel/proto/schema.hpp>
#include <tarnel/session/session_assembly.hpp>

#include "tarnel/datetime-parts/datetime_parts.hpp"

namespace tarnel {
class EncodingTables;
}  // namespace tarnel

namespace tarnel::datetime_parts {

// PType codes of the parts; a zero code is not written.
struct DateTimePartsMetadata {
  int32_t days_ptype = 0;
  int32_t seconds_ptype = 0;
  int32_t subseconds_ptype = 0;
  TARNEL_PROTO_MESSAGE(DateTimePartsMetadata);
};

struct DateTimePartsPlugin {
  using Encoding = DateTimeParts;
  static constexpr std::string_view name = "DateTimeParts";

  static TarnelResult<std::vector<uint8_t>> serialize_metadata(const DateTimePartsData& data, const ArrayRef& array);
  // The children are read as the metadata's element types; the array's own
  // checks then hold them to integers of the right nullability and length.
  static TarnelResult<ArrayParts<DateTimeParts>> build(const DType& dtype, uint64_t len,
                                                       std::span<const uint8_t> metadata,
                                                       std::span<const BufferHandle> buffers,
                                                       const ArrayChildren& children, const TarnelSession& session);
};

// Adds the plug-in, the execute-parent kernels (compare under "tarnel.binary",
// take under "tarnel.dict"), the is-constant aggregate kernel and the row-fetch
// hook.
void register_datetime_parts(const EncodingTables& tables);

// Supplies `SessionPart::DateTimeParts`: `register_datetime_parts` into the whole session.
void add_datetime_parts_session_parts(SessionAssembly& assembly);

}  // namespace tarnel::datetime_parts
