// Writing and reading the metadata of a sparse node, and the encoding's one
// registration routine.
#include "tarnel/sparse/sparse_plugin.hpp"

#include <fmt/format.h>

#include <tarnel/array/array/encoding_tables.hpp>
#include <tarnel/array/array/plugin_input.hpp>
#include <tarnel/array/arrays/primitive/primitive.hpp>
#include <tarnel/array/canonical/canonical.hpp>
#include <tarnel/array/executor/execution.hpp>
#include <tarnel/array/scalar/serde/proto.hpp>
#include <tarnel/proto/encode.hpp>

#include "sparse_registration.hpp"

namespace tarnel {

namespace {

// Turns a sparse node's metadata into bytes and back, and ties the encoding's kernels to a
// session. The metadata describes the patches alone; the fill value travels as the node's single
// buffer, and the patch indices and values as its two children. build decodes the metadata first,
// because it gives the index type and the length with which the children are requested. The
// callback installed by add_sparse_session_parts runs register_sparse on the tables of the session
// it is handed.
constexpr auto kSparseMetadata = proto::message_schema<SparseMetadata>(
    "SparseMetadata",
    proto::optional_field<proto::codec::Message<PatchesMetadata>>(1, "patches", &SparseMetadata::patches));

}  // namespace

TARNEL_PROTO_DEFINE_MESSAGE(SparseMetadata, kSparseMetadata)

TarnelResult<std::vector<uint8_t>> SparsePlugin::serialize_metadata(const SparseData&, const ArrayRef& array) {
  TN_ASSIGN_OR_RETURN(PatchesMetadata patches, sparse_patches(array).to_metadata(array.len(), array.dtype()));
  return proto::encode_to_vec(SparseMetadata{.patches = std::move(patches)});
}

TarnelResult<ArrayParts<Sparse>> SparsePlugin::build(const DType& dtype, uint64_t len,
                                                     std::span<const uint8_t> metadata,
                                                     std::span<const BufferHandle> buffers,
                                                     const ArrayChildren& children, const TarnelSession& session) {
  TN_ASSIGN_OR_RETURN(SparseMetadata decoded, SparseMetadata::decode(metadata));
  // Metadata without the patches field reads as a default PatchesMetadata, not as an error.
  const PatchesMetadata patches_metadata = decoded.patches.value_or(PatchesMetadata{});
  TN_TRY(plugin_input::buffer_count(buffers, 1, "Expected 1 buffer, got {}"));
  TN_ASSIGN_OR_RETURN(ByteBuffer bytes, buffers[0].try_to_host());
  // The fill value is decoded against the array's own dtype, since the bytes are read as a value
  // of that type and the fill must match the rows.
  TN_ASSIGN_OR_RETURN(std::optional<ScalarValue> value,
                      scalar_value_from_proto_bytes(bytes.as_slice(), dtype, session));
  TN_ASSIGN_OR_RETURN(Scalar fill_value, Scalar::try_new(dtype, std::move(value)));
  TN_TRY(plugin_input::child_count(children, 2, "SparseArray expects 2 children for sparse encoding, found {}"));
  TN_ASSIGN_OR_RETURN(DType indices_dtype, PatchesMetadata::indices_dtype(patches_metadata.indices_ptype));
  TN_ASSIGN_OR_RETURN(ArrayRef indices, children.get(0, indices_dtype, patches_metadata.len));
  // Indices and values are requested with the same length, the patch count, because a patch is one
  // index paired with one value.
  TN_ASSIGN_OR_RETURN(ArrayRef values, children.get(1, dtype, patches_metadata.len));
  // The patch count is checked against the rows before the indices are
  // read: it sizes their expansion.
  ExecutionCtx ctx(session);
  TN_ASSIGN_OR_RETURN(Patches patches, Patches::try_from_node(len, patches_metadata.offset, std::move(indices),
                                                              std::move(values), std::nullopt, std::nullopt, ctx));
  // patches is not moved here: the slots below are filled from it as well.
  TN_ASSIGN_OR_RETURN(SparseData data, SparseData::try_new(patches, std::move(fill_value)));
  ArraySlots slots;
  Patches::append_to_slots(patches, slots);
  return ArrayParts<Sparse>{std::move(data), dtype, len, std::move(slots), std::nullopt};
}

void register_sparse(const EncodingTables& tables) {
  tables.plugin(array_plugin<SparsePlugin>());
  register_sparse_between(tables);
  register_sparse_compare(tables);
  register_sparse_fill_null(tables);
  register_sparse_filter(tables);
  register_sparse_slice(tables);
  register_sparse_take(tables);
  register_sparse_aggregates(tables);
  register_sparse_row_fetch(tables);
}

void add_sparse_session_parts(SessionAssembly& assembly) {
  // The tables are looked up when the callback runs, from the session it receives, so the part
  // itself holds no state.
  assembly.provide(SessionPart::Sparse,
                   [](const TarnelSession& session) { register_sparse(EncodingTables::of(session)); });
}

}  // namespace tarnel
