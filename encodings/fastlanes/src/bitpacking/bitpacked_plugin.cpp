// Writing and reading the metadata of a bit-packed node, and the rebuild of
// the array from a node's buffer and children.
#include "tarnel/fastlanes/bitpacked_plugin.hpp"

#include <fmt/format.h>

#include <tarnel/array/array/encoding_tables.hpp>
#include <tarnel/array/array/plugin_input.hpp>
#include <tarnel/array/arrays/patched/patched.hpp>
#include <tarnel/array/executor/execution.hpp>
#include <tarnel/proto/encode.hpp>

#include "bitpacked_registration.hpp"
#include "tarnel/fastlanes/fastlanes_plugin.hpp"

namespace tarnel::fastlanes {

namespace {

// Encoded messages carry the field numbers, so changing one would make stored metadata unreadable.
// `patches` is optional to keep "no patches" apart from a patch message with default fields.
constexpr auto kBitPackedMetadata = proto::message_schema<BitPackedMetadata>(
    "BitPackedMetadata", proto::implicit_field<proto::codec::Uint32>(1, "bit_width", &BitPackedMetadata::bit_width),
    proto::implicit_field<proto::codec::Uint32>(2, "offset", &BitPackedMetadata::offset),
    proto::optional_field<proto::codec::Message<PatchesMetadata>>(3, "patches", &BitPackedMetadata::patches));

// Children before the validity: none without patches; indices and values,
// and chunk offsets when their type is recorded.
struct PatchShape {
  // Also the index of the validity child, where the node has one.
  size_t children = 0;
  // Set exactly when `children` is 3.
  std::optional<DType> chunk_offsets_dtype;
};

// Works from the metadata alone, before a child is read. Patches without a chunk offset type give
// 2, so a validity child would be child 2; with that type recorded it moves to child 3.
TarnelResult<PatchShape> patch_shape(const std::optional<PatchesMetadata>& meta) {
  if (!meta) return PatchShape{};
  if (!meta->chunk_offsets_ptype) return PatchShape{2, std::nullopt};
  TN_ASSIGN_OR_RETURN(DType chunk_offsets_dtype, PatchesMetadata::indices_dtype(*meta->chunk_offsets_ptype));
  return PatchShape{3, std::move(chunk_offsets_dtype)};
}

// Children are read by fixed position: indices 0, values 1, chunk offsets 2. Two lengths are in
// play: `len` counts the rows of the array, `meta->len` the patches.
TarnelResult<std::optional<Patches>> read_patches(const std::optional<PatchesMetadata>& meta, const PatchShape& shape,
                                                  const DType& dtype, uint64_t len, const ArrayChildren& children,
                                                  const TarnelSession& session) {
  if (!meta) return std::optional<Patches>();
  TN_ASSIGN_OR_RETURN(DType indices_dtype, PatchesMetadata::indices_dtype(meta->indices_ptype));
  TN_ASSIGN_OR_RETURN(ArrayRef indices, children.get(0, indices_dtype, meta->len));
  // Patch values are read with the array's own dtype, nullability included.
  TN_ASSIGN_OR_RETURN(ArrayRef values, children.get(1, dtype, meta->len));
  std::optional<ArrayRef> chunk_offsets;
  // The recorded type decides whether chunk offsets exist; a type without a recorded length is
  // read as a child of length 0.
  if (shape.chunk_offsets_dtype) {
    TN_ASSIGN_OR_RETURN(chunk_offsets,
                        children.get(2, *shape.chunk_offsets_dtype, meta->chunk_offsets_len.value_or(0)));
  }
  // A slice of patches starts inside its first chunk; without the recorded
  // position every chunk search of the rebuilt patches would miss.
  ExecutionCtx ctx(session);
  TN_ASSIGN_OR_RETURN(Patches patches, Patches::try_from_node(len, meta->offset, std::move(indices), std::move(values),
                                                              std::move(chunk_offsets), meta->offset_within_chunk, ctx));
  return std::optional<Patches>(std::move(patches));
}

}  // namespace

TARNEL_PROTO_DEFINE_MESSAGE(BitPackedMetadata, kBitPackedMetadata)

TarnelResult<std::vector<uint8_t>> BitPackedPlugin::serialize_metadata(const BitPackedData& data,
                                                                       const ArrayRef& array) {
  // Width and offset come from `data`, while the patches are reached through the typed view of the
  // array.
  BitPackedMetadata meta{.bit_width = data.bit_width, .offset = data.offset, .patches = std::nullopt};
  if (const std::optional<Patches> patches = BitPackedArray::from_array(array)->patches()) {
    TN_ASSIGN_OR_RETURN(meta.patches, patches->to_metadata(array.len(), array.dtype()));
  }
  return proto::encode_to_vec(meta);
}

// Turns a stored node into parts and leaves the final validation to whoever assembles them. The
// order of the steps decides which error a malformed node reports: a bad child is named before a
// bad width or offset.
TarnelResult<ArrayParts<BitPacked>> BitPackedPlugin::build(const DType& dtype, uint64_t len,
                                                           std::span<const uint8_t> metadata,
                                                           std::span<const BufferHandle> buffers,
                                                           const ArrayChildren& children, const TarnelSession& session) {
  TN_ASSIGN_OR_RETURN(BitPackedMetadata meta, BitPackedMetadata::decode(metadata));
  TN_TRY(plugin_input::buffer_count(buffers, 1, "Expected 1 buffer, got {}"));
  // The node's shape first, the validity before the patches; the dtype is
  // left to the validation of the built parts.
  TN_ASSIGN_OR_RETURN(PatchShape shape, patch_shape(meta.patches));
  // The one extra child is the validity. So 0 or 1 children pass without patches, 2 or 3 with
  // patches, and 3 or 4 when chunk offsets are recorded too. Three children are thus read
  // according to the metadata, not the count.
  if (children.len() != shape.children && children.len() != shape.children + 1) {
    return TarnelError::other(
        fmt::format("Expected {} or {} children, got {}", shape.children, shape.children + 1, children.len()));
  }
  // Without a validity child, the validity follows from the dtype's nullability alone.
  Validity validity = Validity::from_nullability(dtype.nullability());
  if (children.len() == shape.children + 1) {
    TN_ASSIGN_OR_RETURN(validity, plugin_input::validity_child(children, shape.children, len));
  }
  TN_ASSIGN_OR_RETURN(std::optional<Patches> patches, read_patches(meta.patches, shape, dtype, len, children, session));
  // The metadata field is decoded as 32 bits, so a value such as 300 can arrive here and is
  // refused before the data is built. The offset below is treated alike.
  if (meta.bit_width > 255) {
    return TarnelError::other(fmt::format("BitPackedMetadata bit_width {} does not fit in u8", meta.bit_width));
  }
  if (meta.offset > 65535) {
    return TarnelError::other(fmt::format("BitPackedMetadata offset {} does not fit in u16", meta.offset));
  }
  // `buffers[0]` exists because the buffer count was checked at the top.
  TN_ASSIGN_OR_RETURN(BitPackedData data, BitPackedData::try_new(buffers[0], patches, meta.bit_width, meta.offset));
  ArraySlots slots;
  // The patches append their slots first and the validity goes last, the same order as the
  // children of the stored node.
  Patches::append_to_slots(patches, slots);
  slots.push_back(validity.to_slot(len));
  return ArrayParts<BitPacked>{std::move(data), dtype, len, std::move(slots), std::nullopt};
}

// Reads the same stored form as `build`, but moves patches out of the bit-packed array: the result
// is a patched array around a bit-packed one that has none. Without patches the bit-packed array
// is returned as built.
TarnelResult<ArrayRef> BitPackedPatchedPlugin::deserialize(const DType& dtype, uint64_t len,
                                                           std::span<const uint8_t> metadata,
                                                           std::span<const BufferHandle> buffers,
                                                           const ArrayChildren& children, const TarnelSession& session) {
  TN_ASSIGN_OR_RETURN(ArrayParts<BitPacked> parts, build(dtype, len, metadata, buffers, children, session));
  TarnelResult<ArrayRef> built = try_from_parts(std::move(parts));
  if (!built.ok()) return TarnelError::other("BitPacked plugin should only deserialize fastlanes.bitpacked");
  // Checked before the split, because the inner array takes over this validity.
  TN_TRY(check_stored_validity(*built, validity_slot));
  const BitPackedArray array = *BitPackedArray::from_array(*built);
  const std::optional<Patches> patches = array.patches();
  if (!patches) return built;
  TN_ASSIGN_OR_RETURN(Validity validity, array.validity());
  // The inner array reuses the packed buffer, width and offset, so nothing is unpacked. It also
  // keeps the validity; the patches go to the outer array.
  TN_ASSIGN_OR_RETURN(ArrayRef inner, BitPackedArray::try_new(array.packed(), array.ptype(), validity, std::nullopt,
                                                              array.bit_width(), array.len(), array.offset()));
  ExecutionCtx ctx(session);
  return PatchedArray::from_patches(std::move(inner), *patches, ctx);
}

// Both ids count, since `deserialize` returns either encoding depending on whether the node has
// patches.
bool BitPackedPatchedPlugin::is(Id id) { return id == BitPacked::id() || id == PatchedArray::id(); }

// Registers `BitPackedPlugin`, which keeps patches inside the array; `BitPackedPatchedPlugin` is
// not registered here. A new registration function has to be called from this list to take effect.
void register_bitpacked(const EncodingTables& tables) {
  tables.plugin(array_plugin<BitPackedPlugin>());
  register_bitpacked_between(tables);
  register_bitpacked_cast(tables);
  register_bitpacked_compare(tables);
  register_bitpacked_filter(tables);
  register_bitpacked_slice(tables);
  register_bitpacked_take(tables);
  register_bitpacked_codes_lookup(tables);
  register_bitpacked_row_fetch(tables);
  register_bitpacked_aggregates(tables);
}

}  // namespace tarnel::fastlanes
