// Writing and reading the metadata of a date-time parts node, and the
// encoding's one registration routine.
#include "tarnel/datetime-parts/datetime_parts_plugin.hpp"

#include <fmt/format.h>

#include <tarnel/array/array/encoding_tables.hpp>
#include <tarnel/array/stats/stats_set.hpp>
#include <tarnel/proto/encode.hpp>

#include "datetime_parts_registration.hpp"

namespace tarnel::datetime_parts {

namespace {

// The numbers 1 to 3 identify the fields in the written bytes, so renumbering them would misread
// existing metadata. As zero codes are left out, a missing field and a zero one decode alike, to
// the member's initial 0.
constexpr auto kMetadataSchema = proto::message_schema<DateTimePartsMetadata>(
    "DateTimePartsMetadata",
    proto::implicit_field<proto::codec::Enum>(1, "days_ptype", &DateTimePartsMetadata::days_ptype),
    proto::implicit_field<proto::codec::Enum>(2, "seconds_ptype", &DateTimePartsMetadata::seconds_ptype),
    proto::implicit_field<proto::codec::Enum>(3, "subseconds_ptype", &DateTimePartsMetadata::subseconds_ptype));

// The writing half of the pair with code_to_ptype. A part that is not primitive has no element
// type to record and gives an error.
TarnelResult<int32_t> part_code(const ArrayRef& part) {
  const DType& dtype = part.dtype();
  if (!dtype.is_primitive()) return TarnelError::other(fmt::format("Cannot convert DType {} into PType", dtype));
  return static_cast<int32_t>(ptype_code(dtype.as_ptype()));
}

TarnelResult<PType> code_to_ptype(int32_t code) {
  // The range is tested before the cast, because the cast itself accepts any number: 10 passes,
  // while 11 and -1 are errors. The cast takes the code as the enumerator's value, so PType's
  // values must agree with what ptype_code writes.
  if (code < 0 || code > 10) return TarnelError::other(fmt::format("Invalid PType {}", code));
  return static_cast<PType>(code);
}

}  // namespace

TARNEL_PROTO_DEFINE_MESSAGE(DateTimePartsMetadata, kMetadataSchema)

TarnelResult<std::vector<uint8_t>> DateTimePartsPlugin::serialize_metadata(const DateTimePartsData&,
                                                                           const ArrayRef& array) {
  // Dereferenced without a test, so the array must be of this encoding.
  const DateTimePartsArray view = *DateTimePartsArray::from_array(array);
  DateTimePartsMetadata metadata;
  // Only the element types are recorded. Nullability and length are not, since build takes the
  // length and the days' nullability from the column and reads the other two parts as
  // non-nullable.
  TN_ASSIGN_OR_RETURN(metadata.days_ptype, part_code(view.days()));
  TN_ASSIGN_OR_RETURN(metadata.seconds_ptype, part_code(view.seconds()));
  TN_ASSIGN_OR_RETURN(metadata.subseconds_ptype, part_code(view.subseconds()));
  return proto::encode_to_vec(metadata);
}

TarnelResult<ArrayParts<DateTimeParts>> DateTimePartsPlugin::build(const DType& dtype, uint64_t len,
                                                                   std::span<const uint8_t> metadata,
                                                                   std::span<const BufferHandle>,
                                                                   const ArrayChildren& children,
                                                                   const TarnelSession&) {
  TN_ASSIGN_OR_RETURN(DateTimePartsMetadata decoded, DateTimePartsMetadata::decode(metadata));
  // Settled before the children are fetched by position below.
  if (children.len() != 3) {
    return TarnelError::other(
        fmt::format("Expected 3 children for datetime-parts encoding, found {}", children.len()));
  }
  TN_ASSIGN_OR_RETURN(PType days_ptype, code_to_ptype(decoded.days_ptype));
  // The days carry the column's nulls, so they are read with the column's nullability: a nullable
  // timestamp with an i32 code asks for nullable i32 days.
  TN_ASSIGN_OR_RETURN(ArrayRef days, children.get(0, DType::primitive(days_ptype, dtype.nullability()), len));
  TN_ASSIGN_OR_RETURN(PType seconds_ptype, code_to_ptype(decoded.seconds_ptype));
  TN_ASSIGN_OR_RETURN(ArrayRef seconds, children.get(1, DType::primitive(seconds_ptype, Nullability::NonNullable), len));
  TN_ASSIGN_OR_RETURN(PType subseconds_ptype, code_to_ptype(decoded.subseconds_ptype));
  TN_ASSIGN_OR_RETURN(ArrayRef subseconds,
                      children.get(2, DType::primitive(subseconds_ptype, Nullability::NonNullable), len));
  // Extremes that came with the file describe parts nobody has checked: the
  // kernels that answer on the parts where no sum wraps compute their own.
  for (const ArrayRef* part : {&days, &seconds, &subseconds}) {
    // Done while the handles are still held here, before they move into the slots. Only the two
    // extremes are dropped; this loop leaves the parts' other statistics alone.
    for (const Stat stat : {Stat::Min, Stat::Max}) part->statistics().clear(stat);
  }
  return ArrayParts<DateTimeParts>{DateTimePartsData{}, dtype, len,
                                   ArraySlots{std::move(days), std::move(seconds), std::move(subseconds)},
                                   std::nullopt};
}

// The compare and is-constant kernel objects are private to their own files, so each is reached
// through its register function. A new kernel of this encoding needs such a function and a call
// here.
void register_datetime_parts(const EncodingTables& tables) {
  tables.plugin(array_plugin<DateTimePartsPlugin>());
  register_datetime_parts_compare(tables);
  register_datetime_parts_take(tables);
  register_datetime_parts_aggregates(tables);
  register_datetime_parts_row_fetch(tables);
}

void add_datetime_parts_session_parts(SessionAssembly& assembly) {
  // The lambda captures nothing and works on the session it is handed, so the same function serves
  // any number of sessions.
  assembly.provide(SessionPart::DateTimeParts,
                   [](const TarnelSession& session) { register_datetime_parts(EncodingTables::of(session)); });
}

}  // namespace tarnel::datetime_parts
