// Writing and reading the metadata of an ALP node.
#include "tarnel/alp/alp_plugin.hpp"

#include <limits>

#include <fmt/format.h>

#include <tarnel/array/arrays/patched/patched.hpp>
#include <tarnel/array/executor/execution.hpp>
#include <tarnel/proto/encode.hpp>

namespace tarnel::alp {

namespace {

// The field numbers are part of the stored format: renumbering one would make metadata already
// written decode wrongly. The exponents travel as 32-bit numbers although ALPData keeps them as
// bytes.
constexpr auto kALPMetadata = proto::message_schema<ALPMetadata>(
    "ALPMetadata", proto::implicit_field<proto::codec::Uint32>(1, "exp_e", &ALPMetadata::exp_e),
    proto::implicit_field<proto::codec::Uint32>(2, "exp_f", &ALPMetadata::exp_f),
    proto::optional_field<proto::codec::Message<PatchesMetadata>>(3, "patches", &ALPMetadata::patches));

// Refuses what a cast would silently cut: 256 would become exponent 0 and decode to wrong values.
// Only the width is tested here; check_exponents compares with the table sizes at decode time.
TarnelResult<uint8_t> exponent_byte(uint32_t value) {
  if (value > std::numeric_limits<uint8_t>::max()) {
    return TarnelError::from_try_from_int();
  }
  return static_cast<uint8_t>(value);
}

}  // namespace

TARNEL_PROTO_DEFINE_MESSAGE(ALPMetadata, kALPMetadata)

TarnelResult<std::vector<uint8_t>> ALPPlugin::serialize_metadata(const ALPData& data, const ArrayRef& array) {
  ALPMetadata message{.exp_e = data.exponents.e, .exp_f = data.exponents.f};
  // Without patches the optional field stays unset, which is how `build` knows not to ask for the
  // patch children.
  if (const std::optional<Patches> patches = ALPArray::patches(array)) {
    TN_ASSIGN_OR_RETURN(PatchesMetadata patch_meta, patches->to_metadata(array.len(), array.dtype()));
    message.patches = patch_meta;
  }
  return proto::encode_to_vec(message);
}

// Children come in a fixed order: encoded integers, patch indices, patch values, chunk offsets.
// The row fetch numbers them the same way, so the two must change together.
TarnelResult<ArrayParts<ALP>> ALPPlugin::build(const DType& dtype, uint64_t len, std::span<const uint8_t> metadata,
                                               std::span<const BufferHandle>, const ArrayChildren& children,
                                               const TarnelSession& session) {
  TN_ASSIGN_OR_RETURN(ALPMetadata decoded, ALPMetadata::decode(metadata));
  if (!dtype.is_primitive() || (dtype.as_ptype() != PType::F32 && dtype.as_ptype() != PType::F64)) {
    return TarnelError::mismatched_types("f32 or f64", fmt::format("{}", dtype));
  }
  // The integer has the width of the float, which lets the decode write each float over its
  // integer.
  const PType int_ptype = dtype.as_ptype() == PType::F32 ? PType::I32 : PType::I64;
  // The encoded child takes the nullability of the array, as its validity becomes that of the
  // decoded floats.
  TN_ASSIGN_OR_RETURN(ArrayRef encoded, children.get(0, DType::primitive(int_ptype, dtype.nullability()), len));
  std::optional<Patches> patches;
  if (decoded.patches) {
    const PatchesMetadata& meta = *decoded.patches;
    TN_ASSIGN_OR_RETURN(DType index_type, PatchesMetadata::indices_dtype(meta.indices_ptype));
    TN_ASSIGN_OR_RETURN(ArrayRef indices, children.get(1, index_type, meta.len));
    TN_ASSIGN_OR_RETURN(ArrayRef values, children.get(2, dtype, meta.len));
    std::optional<ArrayRef> chunk_offsets;
    if (meta.chunk_offsets_ptype) {
      TN_ASSIGN_OR_RETURN(DType chunk_type, PatchesMetadata::indices_dtype(*meta.chunk_offsets_ptype));
      // A missing length is read as 0, so the child is then requested as an empty array.
      TN_ASSIGN_OR_RETURN(ArrayRef chunks, children.get(3, chunk_type, meta.chunk_offsets_len.value_or(0)));
      chunk_offsets = std::move(chunks);
    }
    ExecutionCtx ctx(session);
    TN_ASSIGN_OR_RETURN(Patches built, Patches::try_from_node(len, meta.offset, std::move(indices), std::move(values),
                                                              std::move(chunk_offsets), meta.offset_within_chunk, ctx));
    patches = std::move(built);
  }
  TN_ASSIGN_OR_RETURN(uint8_t e, exponent_byte(decoded.exp_e));
  TN_ASSIGN_OR_RETURN(uint8_t f, exponent_byte(decoded.exp_f));
  ArraySlots slots;
  slots.push_back(std::move(encoded));
  // Called with or without patches, since ALP::execute expects at least four slots, the patch ones
  // possibly empty.
  Patches::append_to_slots(patches, slots);
  // The patches are split: their arrays live in the slots, while the data keeps what describes
  // them.
  ALPData data{patches ? std::optional<PatchesData>(patches->to_data()) : std::nullopt, Exponents{e, f}};
  return ArrayParts<ALP>{std::move(data), dtype, len, std::move(slots), std::nullopt};
}

// Builds the ALP array as usual and returns it if it has no patches. Otherwise the patches move
// outward: a new ALP array with the same integers and exponents but no patches becomes the inner
// array of a PatchedArray.
TarnelResult<ArrayRef> ALPPatchedPlugin::deserialize(const DType& dtype, uint64_t len,
                                                     std::span<const uint8_t> metadata,
                                                     std::span<const BufferHandle> buffers,
                                                     const ArrayChildren& children, const TarnelSession& session) {
  TN_ASSIGN_OR_RETURN(ArrayParts<ALP> parts, build(dtype, len, metadata, buffers, children, session));
  TarnelResult<ArrayRef> built = try_from_parts(std::move(parts));
  if (!built.ok()) return TarnelError::other("ALP plugin should only deserialize tarnel.alp");
  const std::optional<Patches> patches = ALPArray::patches(*built);
  if (!patches) return built;
  TN_ASSIGN_OR_RETURN(ArrayRef inner, ALPArray::try_new(ALPArray::encoded(*built), ALPArray::exponents(*built), std::nullopt));
  ExecutionCtx ctx(session);
  return PatchedArray::from_patches(std::move(inner), *patches, ctx);
}

// Both ids are accepted because `deserialize` returns either encoding, depending on whether the
// node has patches.
bool ALPPatchedPlugin::is(Id id) { return id == ALP::id() || id == PatchedArray::id(); }

}  // namespace tarnel::alp
