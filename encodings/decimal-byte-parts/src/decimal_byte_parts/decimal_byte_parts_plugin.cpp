// Writing and reading the metadata of a decimal byte-parts node, and the
// encoding's one registration routine.
#include "tarnel/decimal-byte-parts/decimal_byte_parts_plugin.hpp"

#include <fmt/format.h>

#include <tarnel/array/array/encoding_tables.hpp>
#include <tarnel/proto/encode.hpp>

#include "decimal_byte_parts_registration.hpp"

namespace tarnel::decimal_byte_parts {

namespace {

// Carries the part's integer type through the file, because the decimal type does not determine
// it. serialize_metadata writes that type's number, and build uses it to ask for child 0 before
// making the array's parts. The row-fetch hook decodes the same message, so the field numbers 1
// and 2 and the type numbers are part of the stored format and must stay as they are. The
// registration routines at the end make the plug-in and its kernels known to a session.
constexpr auto kMetadataSchema = proto::message_schema<DecimalBytesPartsMetadata>(
    "DecimalBytesPartsMetadata",
    proto::implicit_field<proto::codec::Enum>(1, "zeroth_child_ptype", &DecimalBytesPartsMetadata::zeroth_child_ptype),
    proto::implicit_field<proto::codec::Uint32>(2, "lower_part_count", &DecimalBytesPartsMetadata::lower_part_count));

}  // namespace

TARNEL_PROTO_DEFINE_MESSAGE(DecimalBytesPartsMetadata, kMetadataSchema)

TarnelResult<std::vector<uint8_t>> DecimalBytePartsPlugin::serialize_metadata(const DecimalBytePartsData&,
                                                                              const ArrayRef& array) {
  const DType& msp = DecimalBytePartsArray::from_array(array)->msp().dtype();
  if (!msp.is_primitive()) return TarnelError::other(fmt::format("Cannot convert DType {} into PType", msp));
  // lower_part_count keeps its default of 0, the only count that build accepts.
  return proto::encode_to_vec(DecimalBytesPartsMetadata{.zeroth_child_ptype = ptype_code(msp.as_ptype())});
}

TarnelResult<ArrayParts<DecimalByteParts>> DecimalBytePartsPlugin::build(const DType& dtype, uint64_t len,
                                                                         std::span<const uint8_t> metadata,
                                                                         std::span<const BufferHandle>,
                                                                         const ArrayChildren& children,
                                                                         const TarnelSession&) {
  TN_ASSIGN_OR_RETURN(DecimalBytesPartsMetadata decoded, DecimalBytesPartsMetadata::decode(metadata));
  if (!dtype.is_decimal()) {
    return TarnelError::other(fmt::format("decoding decimal but given non decimal dtype {}", dtype));
  }
  // An unknown type number reads as u8, which the signedness check then refuses.
  const int32_t code = decoded.zeroth_child_ptype;
  // The range is tested before the cast, so a stray number such as 42 never becomes a PType
  // outside the enumeration.
  const PType ptype = code >= 1 && code <= 10 ? static_cast<PType>(code) : PType::U8;
  // The metadata says nothing about nulls, so the child is requested with the column's
  // nullability, the same agreement that validate demands. Its length is likewise the node's own.
  TN_ASSIGN_OR_RETURN(ArrayRef msp, children.get(0, DType::primitive(ptype, dtype.nullability()), len));
  if (decoded.lower_part_count != 0) return TarnelError::other("lower_part_count > 0 not currently supported");
  // Refuses an unsigned or floating-point part, whose type number passes the range test above.
  TN_ASSIGN_OR_RETURN(DecimalBytePartsData data, DecimalBytePartsData::try_new(msp.dtype()));
  return ArrayParts<DecimalByteParts>{std::move(data), dtype, len, ArraySlots{std::move(msp)}, std::nullopt};
}

// The one place that lists what the encoding registers. A new kernel needs its own register
// function called from here, or sessions will not have it.
void register_decimal_byte_parts(const EncodingTables& tables) {
  tables.plugin(array_plugin<DecimalBytePartsPlugin>());
  register_decimal_byte_parts_compare(tables);
  register_decimal_byte_parts_take(tables);
  register_decimal_byte_parts_aggregates(tables);
  register_decimal_byte_parts_row_fetch(tables);
}

void add_decimal_byte_parts_session_parts(SessionAssembly& assembly) {
  // Nothing is registered at this point: the lambda is handed over and does its work when it is
  // called with a session, whose tables it fills.
  assembly.provide(SessionPart::DecimalByteParts,
                   [](const TarnelSession& session) { register_decimal_byte_parts(EncodingTables::of(session)); });
}

}  // namespace tarnel::decimal_byte_parts
