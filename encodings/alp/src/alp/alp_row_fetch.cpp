// Reading some rows of an ALP node by parts: the node holds no buffers, so
// the rows need only its encoded child's same rows; its patch indices are
// fetched whole and the patch values of the rows only. Where the session
// rebuilds patched nodes as another encoding, a patched node is read whole.
#include <fmt/format.h>

#include <tarnel/array/array/encoding_tables.hpp>
#include <tarnel/array/executor/settings.hpp>
#include <tarnel/array/serde/row_fetch_hook.hpp>
#include <tarnel/array/serde/row_fetch_patches.hpp>
#include <tarnel/proto/encode.hpp>

#include "alp_registration.hpp"
#include "tarnel/alp/alp.hpp"
#include "tarnel/alp/alp_plugin.hpp"

namespace tarnel::alp {

namespace {

constexpr size_t kEncoded = 0;
constexpr size_t kPatches = 1;  // indices, values and perhaps chunk offsets from here

TarnelResult<ChildFetch> alp_child_fetch(const RowFetchInput& node, size_t index) {
  if (!node.dtype.is_primitive() || (node.dtype.as_ptype() != PType::F32 && node.dtype.as_ptype() != PType::F64)) {
    return TarnelError::mismatched_types("f32 or f64", fmt::format("{}", node.dtype));
  }
  TN_ASSIGN_OR_RETURN(ALPMetadata meta, ALPMetadata::decode(node.metadata));
  if (index == kEncoded) {
    const PType encoded = node.dtype.as_ptype() == PType::F32 ? PType::I32 : PType::I64;
    return ChildFetch{DType::primitive(encoded, node.dtype.nullability()), node.len,
                      std::vector<uint64_t>(node.rows.begin(), node.rows.end())};
  }
  if (!meta.patches || index > kPatches + static_cast<size_t>(row_fetch::PatchChild::ChunkOffsets)) {
    return TarnelError::other(fmt::format("An ALP node has no child {}", index));
  }
  if (node.session == nullptr || use_experimental_patched_array(*node.session)) {
    return TarnelError::other("Patched ALP nodes are rebuilt as patched arrays: read whole");
  }
  return row_fetch::patch_child(node, *meta.patches, node.dtype, kPatches,
                                static_cast<row_fetch::PatchChild>(index - kPatches));
}

TarnelResult<DType> no_plain_child(const DType&, size_t) {
  return TarnelError::other("The children of an ALP node are named by its metadata");
}

TarnelResult<RowFetchParts> alp_cut(const RowFetchInput& node, std::span<const BufferHandle>) {
  TN_ASSIGN_OR_RETURN(ALPMetadata meta, ALPMetadata::decode(node.metadata));
  if (!meta.patches) return RowFetchParts{{node.metadata.begin(), node.metadata.end()}, {}};
  if (node.children.size() <= kPatches) return TarnelError::other("ALP fetch lost its encoded values");
  TN_ASSIGN_OR_RETURN(row_fetch::RowPatches kept, row_fetch::patches_of_rows(node, *meta.patches, kPatches));
  meta.patches = kept.metadata;
  std::vector<ArrayRef> children{node.children[kEncoded]};
  children.insert(children.end(), kept.children.begin(), kept.children.end());
  return RowFetchParts::with_children(proto::encode_to_vec(meta), std::move(children));
}

constinit const RowFetchHook kALPRowFetch{.name = "ALPRowFetch",
                                          .child_dtype = no_plain_child,
                                          .ranges = row_fetch::no_buffers,
                                          .cut = alp_cut,
                                          .child_fetch = alp_child_fetch};

}  // namespace

void register_alp_row_fetch(const EncodingTables& tables) { tables.row_fetch(ALP::id(), kALPRowFetch); }

}  // namespace tarnel::alp
