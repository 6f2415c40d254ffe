// Some rows of an ALP-RD node: the node holds no buffers; its left and right
// parts are fetched for the same rows, its patch indices (the exceptions to
// the left parts' dictionary) whole and the patch values of the rows.
#include <fmt/format.h>

#include <tarnel/array/array/encoding_tables.hpp>
#include <tarnel/array/serde/row_fetch_hook.hpp>
#include <tarnel/array/serde/row_fetch_patches.hpp>
#include <tarnel/proto/encode.hpp>

#include "alp_rd/alp_rd_registration.hpp"
#include "tarnel/alp/alp_plugin.hpp"
#include "tarnel/alp/alp_rd.hpp"

namespace tarnel::alp {

namespace {

// Fetching some rows takes two steps here: alp_rd_child_fetch names the dtype, length and rows
// wanted of one child, and alp_rd_cut turns the fetched children into metadata and children for
// those rows alone. Both decode the node's metadata themselves and share no other state. These
// positions must agree with the order in which ALPRDPlugin::build reads its children, or parts
// would be fetched under the wrong type.
constexpr size_t kLeftParts = 0;
constexpr size_t kRightParts = 1;
constexpr size_t kPatchIndices = 2;
constexpr size_t kPatchValues = 3;

// Tests the stored number before the cast, so -1 or 11 gives an error and not a PType outside the
// known codes.
TarnelResult<PType> left_ptype(const ALPRDMetadata& meta) {
  if (meta.left_parts_ptype < 0 || meta.left_parts_ptype > 10) {
    return TarnelError::other(fmt::format("Invalid left parts type {}", meta.left_parts_ptype));
  }
  return static_cast<PType>(meta.left_parts_ptype);
}

TarnelResult<ChildFetch> alp_rd_child_fetch(const RowFetchInput& node, size_t index) {
  TN_ASSIGN_OR_RETURN(ALPRDMetadata meta, ALPRDMetadata::decode(node.metadata));
  if (!node.dtype.is_primitive() || (node.dtype.as_ptype() != PType::F32 && node.dtype.as_ptype() != PType::F64)) {
    return TarnelError::mismatched_types("f32 or f64", fmt::format("{}", node.dtype));
  }
  TN_ASSIGN_OR_RETURN(PType left, left_ptype(meta));
  // Left and right parts hold one entry per row, so the node's rows apply to them unchanged; patch
  // children hold one per exception and need patch_child to work out theirs.
  std::vector<uint64_t> rows(node.rows.begin(), node.rows.end());
  switch (index) {
    case kLeftParts:
      return ChildFetch{DType::primitive(left, node.dtype.nullability()), node.len, std::move(rows)};
    case kRightParts: {
      const PType right = node.dtype.as_ptype() == PType::F32 ? PType::U32 : PType::U64;
      return ChildFetch{DType::primitive(right, Nullability::NonNullable), node.len, std::move(rows)};
    }
    case kPatchIndices:
    case kPatchValues:
      // Without patches children 2 and 3 do not exist, and asking for them ends in the same error
      // as an unknown index.
      if (!meta.patches) break;
      return row_fetch::patch_child(node, *meta.patches, DType::primitive(left, Nullability::NonNullable),
                                    kPatchIndices,
                                    index == kPatchIndices ? row_fetch::PatchChild::Indices
                                                           : row_fetch::PatchChild::Values);
    default:
      break;
  }
  return TarnelError::other(fmt::format("An ALP-RD node has no child {}", index));
}

// The type of a child depends on the metadata, which this callback is not given, so it refuses and
// alp_rd_child_fetch answers instead.
TarnelResult<DType> no_plain_child(const DType&, size_t) {
  return TarnelError::other("The children of an ALP-RD node are named by its metadata");
}

TarnelResult<RowFetchParts> alp_rd_cut(const RowFetchInput& node, std::span<const BufferHandle>) {
  TN_ASSIGN_OR_RETURN(ALPRDMetadata meta, ALPRDMetadata::decode(node.metadata));
  // The split, the dictionary and the left type do not depend on which rows are kept, so without
  // patches the metadata bytes are copied as they stand.
  if (!meta.patches) return RowFetchParts{{node.metadata.begin(), node.metadata.end()}, {}};
  // All four positions must be present before children are indexed below; a size of 3 already
  // fails.
  if (node.children.size() <= kPatchValues) return TarnelError::other("ALP-RD fetch lost its patches");
  TN_ASSIGN_OR_RETURN(row_fetch::RowPatches kept, row_fetch::patches_of_rows(node, *meta.patches, kPatchIndices));
  // The patch metadata must describe the kept patches before the message is encoded again, because
  // build asks for patch children of the length it states.
  meta.patches = kept.metadata;
  std::vector<ArrayRef> children{node.children[kLeftParts], node.children[kRightParts]};
  // Kept patch children go after left and right, which puts them back at positions 2 and 3.
  children.insert(children.end(), kept.children.begin(), kept.children.end());
  return RowFetchParts::with_children(proto::encode_to_vec(meta), std::move(children));
}

constexpr RowFetchHook kALPRDRowFetch{.name = "ALPRD",
                                      .child_dtype = no_plain_child,
                                      .ranges = row_fetch::no_buffers,
                                      .cut = alp_rd_cut,
                                      .child_fetch = alp_rd_child_fetch};

}  // namespace

void register_alp_rd_row_fetch(const EncodingTables& tables) { tables.row_fetch(ALPRD::id(), kALPRDRowFetch); }

}  // namespace tarnel::alp
