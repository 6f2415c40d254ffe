// Some rows of a list node: its offsets at each row and the row after it and
// its validity at the rows, then, once the offsets are read, the elements
// they bound. The cut node holds just those elements, its offsets laid end
// to end from 0.

#include "list_metadata.hpp"
#include "list_registration.hpp"
#include "tarnel/array/array/encoding_tables.hpp"
#include "tarnel/array/array/plugin_input.hpp"
#include "tarnel/array/arrays/list/list.hpp"
#include "tarnel/array/serde/row_fetch_hook.hpp"
#include "tarnel/array/serde/row_fetch_offsets.hpp"
#include "tarnel/proto/encode.hpp"

namespace tarnel {
namespace {

// The same child order that ListPlugin::build reads.
constexpr size_t kElementsChild = 0;
constexpr size_t kOffsetsChild = 1;
constexpr size_t kValidityChild = 2;

// The dtype is checked first because callers go on to ask it for its element type.
TarnelResult<ListMetadata> list_metadata(const RowFetchInput& node) {
  if (!node.dtype.is_list()) return TarnelError::other(fmt::format("Expected List dtype, got {}", node.dtype));
  TN_ASSIGN_OR_RETURN(ListMetadata metadata, ListMetadata::decode(node.metadata));
  return metadata;
}

// The rows' elements, from their fetched offsets.
TarnelResult<row_fetch::RowSpans> element_spans(const RowFetchInput& node, const ListMetadata& metadata) {
  // The spans come from the values of the offsets, so that child must already be fetched, and
  // reading it takes a session.
  if (node.children.size() <= kOffsetsChild || !node.children[kOffsetsChild] || node.session == nullptr) {
    return TarnelError::other("List elements need the rows' offsets first");
  }
  return row_fetch::row_spans(node.children[kOffsetsChild], node.rows, metadata.elements_len, "list elements",
                              *node.session);
}

// Answers for one child with its dtype, its full stored length and the positions wanted from it.
// The elements are asked for twice: first to be put off, then again once the offsets are there.
TarnelResult<ChildFetch> list_child_fetch(const RowFetchInput& node, size_t index) {
  TN_ASSIGN_OR_RETURN(ListMetadata metadata, list_metadata(node));
  switch (index) {
    case kElementsChild: {
      if (node.children.empty()) return ChildFetch::after_other_children();
      TN_ASSIGN_OR_RETURN(row_fetch::RowSpans spans, element_spans(node, metadata));
      // Rows that span elements 2..4 and 7..8 need positions 2, 3 and 7.
      TN_ASSIGN_OR_RETURN(std::vector<uint64_t> elements, row_fetch::covered_positions(spans.starts, spans.ends));
      return ChildFetch{node.dtype.element_type(), metadata.elements_len, std::move(elements)};
    }
    case kOffsetsChild: {
      // Keeps node.len + 1 below from wrapping to 0.
      if (node.len == UINT64_MAX) return TarnelError::other(fmt::format("List length {} has no offsets", node.len));
      const PType ptype = plugin_input::ptype_of_code(metadata.offset_ptype);
      // Each row needs its own offset and the next: rows 4 and 9 need offsets 4, 5, 9 and 10.
      return ChildFetch{DType::primitive(ptype, Nullability::NonNullable), node.len + 1,
                        row_fetch::offset_rows(node.rows)};
    }
    default: {
      // Index 2 becomes 0 here. Higher indices also arrive in this branch and are left to
      // validity_child to judge.
      TN_ASSIGN_OR_RETURN(DType validity, row_fetch::validity_child(node.dtype, index - kValidityChild));
      return ChildFetch{std::move(validity), node.len, {node.rows.begin(), node.rows.end()}};
    }
  }
}

// Elements and offsets have lengths other than the row count, so a dtype alone cannot describe
// their fetch; list_child_fetch answers instead.
TarnelResult<DType> no_plain_child(const DType&, size_t) {
  return TarnelError::other("List children are fetched by their own rows");
}

TarnelResult<RowFetchParts> list_cut(const RowFetchInput& node, std::span<const BufferHandle>) {
  TN_ASSIGN_OR_RETURN(ListMetadata metadata, list_metadata(node));
  TN_ASSIGN_OR_RETURN(row_fetch::RowSpans spans, element_spans(node, metadata));
  // The new offsets are laid out from the row lengths, so they bound exactly this many elements.
  // With any other count rows would point at the wrong ones.
  if (node.children[kElementsChild].len() != spans.total()) {
    return TarnelError::other("List elements fetched do not match the rows' offsets");
  }
  std::vector<ArrayRef> children(node.children.begin(), node.children.end());
  // Spans 2..4 and 7..8 become the offsets 0, 2, 3. The metadata below keeps offset_ptype, so the
  // new offsets must keep that type.
  children[kOffsetsChild] = row_fetch::rebased_offsets(spans);
  return RowFetchParts::with_children(proto::encode_to_vec(ListMetadata{spans.total(), metadata.offset_ptype}),
                                      std::move(children));
}

// A list node is described by its children and metadata alone, hence no buffer ranges, and
// list_cut ignores the handles it is given.
constexpr RowFetchHook kListRowFetch{.name = "List",
                                     .child_dtype = no_plain_child,
                                     .ranges = row_fetch::no_buffers,
                                     .cut = list_cut,
                                     .child_fetch = list_child_fetch};

}  // namespace

void register_list_row_fetch(const EncodingTables& tables) { tables.row_fetch(List::id(), kListRowFetch); }

}  // namespace tarnel
