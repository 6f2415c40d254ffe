// The serialized form of patched arrays: `PatchedMetadata` (n_patches,
// n_lanes, offset as u32 varints, zero values omitted) and four children.
#include "tarnel/array/arrays/patched/patched.hpp"
#include "tarnel/proto/encode.hpp"
#include "tarnel/proto/schema.hpp"
#include "patched_registration.hpp"
#include "tarnel/array/array/encoding_tables.hpp"
#include "tarnel/array/executor/execution.hpp"

namespace tarnel {

namespace patched_detail {

struct PatchedMetadata {
  uint32_t n_patches = 0;
  uint32_t n_lanes = 0;
  uint32_t offset = 0;
  TARNEL_PROTO_MESSAGE(PatchedMetadata);
};

namespace {
constexpr auto kPatchedMetadata = proto::message_schema<PatchedMetadata>(
    "PatchedMetadata", proto::implicit_field<proto::codec::Uint32>(1, "n_patches", &PatchedMetadata::n_patches),
    proto::implicit_field<proto::codec::Uint32>(2, "n_lanes", &PatchedMetadata::n_lanes),
    proto::implicit_field<proto::codec::Uint32>(3, "offset", &PatchedMetadata::offset));
}  // namespace

TARNEL_PROTO_DEFINE_MESSAGE(PatchedMetadata, kPatchedMetadata)

}  // namespace patched_detail

namespace {

using patched_detail::PatchedMetadata;

TarnelResult<uint32_t> to_u32(uint64_t value) {
  if (value > UINT32_MAX) return TarnelError::from_try_from_int();
  return static_cast<uint32_t>(value);
}

}  // namespace

TarnelResult<std::vector<uint8_t>> PatchedArray::serialize_metadata(const ArrayRef& array) {
  const PatchedArray patched = *from_array(array);
  PatchedMetadata message;
  TN_ASSIGN_OR_RETURN(message.n_patches, to_u32(patched.child(2).len()));
  TN_ASSIGN_OR_RETURN(message.n_lanes, to_u32(patched.n_lanes()));
  TN_ASSIGN_OR_RETURN(message.offset, to_u32(patched.offset()));
  return proto::encode_to_vec(message);
}

TarnelResult<ArrayParts<Patched>> PatchedArray::deserialize(const DType& dtype, uint64_t len,
                                                            std::span<const uint8_t> metadata,
                                                            const ArrayChildren& children) {
  TN_ASSIGN_OR_RETURN(PatchedMetadata decoded, PatchedMetadata::decode(metadata).into_result());
  const uint64_t lanes_len = lane_offsets_len(len, decoded.offset, decoded.n_lanes);
  ArraySlots slots(4);
  TN_ASSIGN_OR_RETURN(slots[0], children.get(0, dtype, len));
  TN_ASSIGN_OR_RETURN(slots[1], children.get(1, DType::primitive(PType::U32, Nullability::NonNullable), lanes_len));
  TN_ASSIGN_OR_RETURN(slots[2],
                      children.get(2, DType::primitive(PType::U16, Nullability::NonNullable), decoded.n_patches));
  TN_ASSIGN_OR_RETURN(slots[3], children.get(3, dtype, decoded.n_patches));
  return ArrayParts<Patched>{PatchedData{decoded.n_lanes, decoded.offset}, dtype, len, std::move(slots), std::nullopt};
}

TarnelResult<std::vector<uint8_t>> PatchedPlugin::serialize_metadata(const PatchedData&, const ArrayRef& array) {
  return PatchedArray::serialize_metadata(array);
}

TarnelResult<ArrayParts<Patched>> PatchedPlugin::build(const DType& dtype, uint64_t len,
                                                       std::span<const uint8_t> metadata,
                                                       std::span<const BufferHandle>, const ArrayChildren& children,
                                                       const TarnelSession& session) {
  TN_ASSIGN_OR_RETURN(ArrayParts<Patched> parts, PatchedArray::deserialize(dtype, len, metadata, children));
  // Scalar access reads one lane's patches and trusts them; execution and the
  // kernels read them all. A file's node is checked whole once, here, so that
  // every road answers alike: primitive values, a sound lane layout, and
  // patch values that are never null (the validity is the inner's).
  if (!dtype.is_primitive()) return TarnelError::other(fmt::format("PatchedArray of {} is not supported", dtype));
  TN_TRY(Patched::validate(parts.data, parts.dtype, parts.len, parts.slots));
  ExecutionCtx ctx(session);
  TN_TRY(patched_detail::lane_patches(parts.slots[1], parts.slots[2], parts.data.n_lanes, parts.data.offset,
                                      parts.data.offset + len, ctx));
  TN_ASSIGN_OR_RETURN(const bool all_valid, parts.slots[3].all_valid(ctx));
  if (!all_valid) return TarnelError::other("PatchedArray patch values must not be null");
  return parts;
}

void register_patched(const EncodingTables& tables) {
  // The plug-in joins only through `register_default_encodings`, behind the experimental flag.
  register_patched_take(tables);
  register_patched_compare(tables);
}

}  // namespace tarnel
