// Some rows of a variable-width binary node: its offsets at each row and the
// row after it and its validity at the rows, then, once the offsets are read,
// the bytes between them. The cut node holds just those bytes, its offsets
// laid end to end from 0.

#include "tarnel/array/array/encoding_tables.hpp"
#include "tarnel/array/array/plugin_input.hpp"
#include "tarnel/array/arrays/varbin/varbin_plugin.hpp"
#include "tarnel/array/serde/row_fetch_hook.hpp"
#include "tarnel/array/serde/row_fetch_offsets.hpp"
#include "varbin_registration.hpp"

namespace tarnel {
namespace {

// The offsets come first among the children; validity, if present, follows at index 1.
constexpr size_t kOffsetsChild = 0;

// Says which rows of one child to read. Validity is read at the wanted rows themselves, while the
// offsets child is one longer than the node: wanting rows 2 and 5 takes offsets 2, 3, 5 and 6.
TarnelResult<ChildFetch> varbin_child_fetch(const RowFetchInput& node, size_t index) {
  if (index > kOffsetsChild) {
    // Child 1 of the node is validity child 0, hence the subtraction.
    TN_ASSIGN_OR_RETURN(DType validity, row_fetch::validity_child(node.dtype, index - 1));
    return ChildFetch{std::move(validity), node.len, {node.rows.begin(), node.rows.end()}};
  }
  TN_ASSIGN_OR_RETURN(VarBinMetadata metadata, VarBinMetadata::decode(node.metadata));
  // Keeps node.len + 1 below from wrapping to 0.
  if (node.len == UINT64_MAX) return TarnelError::other(fmt::format("VarBinArray length {} has no offsets", node.len));
  return ChildFetch{DType::primitive(plugin_input::ptype_of_code(metadata.offsets_ptype), Nullability::NonNullable),
                    node.len + 1, row_fetch::offset_rows(node.rows)};
}

// Fills the hook's child_dtype entry with an error, since a dtype alone cannot express the extra
// offset that varbin_child_fetch asks for.
TarnelResult<DType> no_plain_child(const DType&, size_t) {
  return TarnelError::other("VarBin children are fetched by their own rows");
}

// Where each wanted row's bytes lie.
TarnelResult<row_fetch::RowSpans> byte_spans(const RowFetchInput& node) {
  if (node.buffer_lengths.size() != 1) {
    return TarnelError::other(fmt::format("Expected 1 buffer, got {}", node.buffer_lengths.size()));
  }
  // The spans are computed from the fetched offsets, and reading those needs a session, so neither
  // varbin_ranges nor varbin_cut can work before the children are there.
  if (node.children.empty() || node.session == nullptr) {
    return TarnelError::other("VarBin rows need their offsets first");
  }
  return row_fetch::row_spans(node.children[kOffsetsChild], node.rows, node.buffer_lengths[0], "VarBin bytes",
                              *node.session);
}

TarnelResult<std::vector<BufferRange>> varbin_ranges(const RowFetchInput& node, size_t round,
                                                     std::span<const BufferHandle>) {
  // Once the offsets are known, round 0 names all the bytes needed; later rounds ask for nothing.
  if (round > 0) return std::vector<BufferRange>{};
  TN_ASSIGN_OR_RETURN(row_fetch::RowSpans spans, byte_spans(node));
  return row_fetch::span_ranges(spans, 0);
}

// Computes the same spans as varbin_ranges did, so that the fetched buffers can be matched to the
// rows they were read for.
TarnelResult<RowFetchParts> varbin_cut(const RowFetchInput& node, std::span<const BufferHandle> fetched) {
  TN_ASSIGN_OR_RETURN(row_fetch::RowSpans spans, byte_spans(node));
  TN_ASSIGN_OR_RETURN(BufferHandle bytes, row_fetch::gather_spans(spans, fetched));
  std::vector<ArrayRef> children(node.children.begin(), node.children.end());
  // Rows at bytes 10..14 and 30..33 now lie at 0..4 and 4..7, giving offsets 0, 4, 7. The metadata
  // is passed on unchanged, so these offsets must have the integer type it names.
  children[kOffsetsChild] = row_fetch::rebased_offsets(spans);
  RowFetchParts parts =
      RowFetchParts::with_children({node.metadata.begin(), node.metadata.end()}, std::move(children));
  parts.buffers.push_back(std::move(bytes));
  return parts;
}

// needs_children goes with byte_spans, which fails when the children are empty.
constexpr RowFetchHook kVarBinRowFetch{.name = "VarBin",
                                       .child_dtype = no_plain_child,
                                       .ranges = varbin_ranges,
                                       .cut = varbin_cut,
                                       .child_fetch = varbin_child_fetch,
                                       .needs_children = true};

}  // namespace

void register_varbin_row_fetch(const EncodingTables& tables) { tables.row_fetch(VarBin::id(), kVarBinRowFetch); }

}  // namespace tarnel
