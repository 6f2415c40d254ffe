// Some rows of a date-time parts node: the node holds only its three parts
// (days, seconds, subseconds), each fetched for the same rows.
#include <array>

#include <fmt/format.h>

#include <tarnel/array/array/encoding_tables.hpp>
#include <tarnel/array/serde/row_fetch_hook.hpp>

#include "datetime_parts_registration.hpp"
#include "tarnel/datetime-parts/datetime_parts_plugin.hpp"

namespace tarnel::datetime_parts {

namespace {

// The parts' types are in the metadata; only the days carry the nulls.
TarnelResult<ChildFetch> part_fetch(const RowFetchInput& node, size_t index) {
  TN_ASSIGN_OR_RETURN(DateTimePartsMetadata meta, DateTimePartsMetadata::decode(node.metadata));
  const std::array<int32_t, 3> codes{meta.days_ptype, meta.seconds_ptype, meta.subseconds_ptype};
  if (index >= codes.size()) return TarnelError::other(fmt::format("A date-time parts node has no child {}", index));
  const int32_t code = codes[index];
  if (code < 0 || code > 10) return TarnelError::other(fmt::format("Invalid PType {}", code));
  const Nullability nullability = index == 0 ? node.dtype.nullability() : Nullability::NonNullable;
  return ChildFetch{DType::primitive(static_cast<PType>(code), nullability), node.len,
                    std::vector<uint64_t>(node.rows.begin(), node.rows.end())};
}

TarnelResult<DType> no_plain_child(const DType&, size_t) {
  return TarnelError::other("The parts of a date-time parts node are named by its metadata");
}

constexpr RowFetchHook kDateTimePartsRowFetch{.name = "DateTimeParts",
                                              .child_dtype = no_plain_child,
                                              .ranges = row_fetch::no_buffers,
                                              .cut = row_fetch::same_metadata,
                                              .child_fetch = part_fetch};

}  // namespace

void register_datetime_parts_row_fetch(const EncodingTables& tables) {
  tables.row_fetch(DateTimeParts::id(), kDateTimePartsRowFetch);
}

}  // namespace tarnel::datetime_parts
