// Some rows of a decimal byte-parts node: the node holds only its most
// significant part, which is fetched for the same rows.
#include <fmt/format.h>

#include <tarnel/array/array/encoding_tables.hpp>
#include <tarnel/array/serde/row_fetch_hook.hpp>

#include "decimal_byte_parts_registration.hpp"
#include "tarnel/decimal-byte-parts/decimal_byte_parts_plugin.hpp"

namespace tarnel::decimal_byte_parts {

namespace {

// The part's type is in the metadata, so the child is named here rather
// than by `child_dtype`.
TarnelResult<ChildFetch> part_fetch(const RowFetchInput& node, size_t index) {
  if (index != 0) return TarnelError::other(fmt::format("A decimal byte-parts node has no child {}", index));
  TN_ASSIGN_OR_RETURN(DecimalBytesPartsMetadata meta, DecimalBytesPartsMetadata::decode(node.metadata));
  if (meta.zeroth_child_ptype < 1 || meta.zeroth_child_ptype > 10) {
    return TarnelError::other(fmt::format("Invalid part type {}", meta.zeroth_child_ptype));
  }
  return ChildFetch{DType::primitive(static_cast<PType>(meta.zeroth_child_ptype), node.dtype.nullability()), node.len,
                    std::vector<uint64_t>(node.rows.begin(), node.rows.end())};
}

TarnelResult<DType> no_plain_child(const DType&, size_t) {
  return TarnelError::other("The part of a decimal byte-parts node is named by its metadata");
}

constexpr RowFetchHook kDecimalBytePartsRowFetch{.name = "DecimalByteParts",
                                                 .child_dtype = no_plain_child,
                                                 .ranges = row_fetch::no_buffers,
                                                 .cut = row_fetch::same_metadata,
                                                 .child_fetch = part_fetch};

}  // namespace

void register_decimal_byte_parts_row_fetch(const EncodingTables& tables) {
  tables.row_fetch(DecimalByteParts::id(), kDecimalBytePartsRowFetch);
}

}  // namespace tarnel::decimal_byte_parts
