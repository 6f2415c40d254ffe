// Some rows of a list view node: its offsets, sizes and validity at the rows,
// then, once those are read, the elements the rows' views cover (views may
// overlap and come in any order). The cut node holds just those elements,
// each view moved to where its first element now lies.

#include <algorithm>

#include "listview_registration.hpp"
#include "tarnel/array/array/encoding_tables.hpp"
#include "tarnel/array/array/plugin_input.hpp"
#include "tarnel/array/arrays/listview/listview.hpp"
#include "tarnel/array/serde/row_fetch_hook.hpp"
#include "tarnel/array/serde/row_fetch_offsets.hpp"
#include "tarnel/proto/encode.hpp"
#include "tarnel/proto/encoding_metadata.hpp"

namespace tarnel {
namespace {

// Positions of a list view node's children. views_of asks only for those up to the sizes, so a
// node without a validity child passes its check.
constexpr size_t kElementsChild = 0;
constexpr size_t kOffsetsChild = 1;
constexpr size_t kSizesChild = 2;
constexpr size_t kValidityChild = 3;

// Both hooks decode through here, so a node that is not a list is refused before its metadata
// bytes are read.
TarnelResult<proto::ListViewMetadata> listview_metadata(const RowFetchInput& node) {
  if (!node.dtype.is_list()) return TarnelError::other(fmt::format("Expected List dtype, got {}", node.dtype));
  TN_ASSIGN_OR_RETURN(proto::ListViewMetadata metadata, proto::ListViewMetadata::decode(node.metadata));
  return metadata;
}

// The rows' views, from their fetched offsets and sizes, and the elements
// they cover.
struct Views {
  // Entry i of starts and ends is the half-open element range of the i-th requested row, in
  // request order; repeated and overlapping ranges stay as they are.
  std::vector<uint64_t> starts;
  std::vector<uint64_t> ends;
  // Positions kept from the old elements, each once and ascending; the binary search in
  // listview_cut relies on that order.
  std::vector<uint64_t> elements;
};

// Called when the elements are chosen and again in the cut. Both calls must give the same
// positions, or the fetched elements would not line up with the rewritten offsets.
TarnelResult<Views> views_of(const RowFetchInput& node, const proto::ListViewMetadata& metadata) {
  if (node.children.size() <= kSizesChild || !node.children[kOffsetsChild] || !node.children[kSizesChild] ||
      node.session == nullptr) {
    return TarnelError::other("List view elements need the rows' offsets and sizes first");
  }
  Views views;
  TN_ASSIGN_OR_RETURN(views.starts, row_fetch::non_negative_values(node.children[kOffsetsChild], *node.session));
  TN_ASSIGN_OR_RETURN(std::vector<uint64_t> sizes,
                      row_fetch::non_negative_values(node.children[kSizesChild], *node.session));
  if (views.starts.size() != node.rows.size() || sizes.size() != node.rows.size()) {
    return TarnelError::other("List view offsets and sizes fetched do not match the rows");
  }
  views.ends.reserve(sizes.size());
  for (size_t i = 0; i < sizes.size(); ++i) {
    uint64_t end = 0;
    // The overflow test is needed because a wrapped sum could look small enough to pass the bound.
    // With 10 elements, start 7 and size 3 end at 10 and pass, while size 4 ends at 11 and fails.
    // Validity is not consulted, so the view of a null row must fit too.
    if (__builtin_add_overflow(views.starts[i], sizes[i], &end) || end > metadata.elements_len) {
      return TarnelError::invalid_argument(fmt::format("Row {} views elements {} and {} more, past the {} elements",
                                                       node.rows[i], views.starts[i], sizes[i],
                                                       metadata.elements_len));
    }
    views.ends.push_back(end);
  }
  TN_ASSIGN_OR_RETURN(views.elements, row_fetch::covered_positions(views.starts, views.ends));
  return views;
}

TarnelResult<ChildFetch> listview_child_fetch(const RowFetchInput& node, size_t index) {
  TN_ASSIGN_OR_RETURN(proto::ListViewMetadata metadata, listview_metadata(node));
  std::vector<uint64_t> rows(node.rows.begin(), node.rows.end());
  switch (index) {
    case kElementsChild: {
      // With no children yet the views are unknown, so the elements have to wait until the offsets
      // and sizes are there to read.
      if (node.children.empty()) return ChildFetch::after_other_children();
      TN_ASSIGN_OR_RETURN(Views views, views_of(node, metadata));
      return ChildFetch{node.dtype.element_type(), metadata.elements_len, std::move(views.elements)};
    }
    case kOffsetsChild:
    case kSizesChild: {
      // Offsets and sizes may differ in integer width, so each takes its own code from the
      // metadata. Both hold one entry per row, hence node.len and the row list itself.
      const int32_t code = index == kOffsetsChild ? metadata.offset_ptype : metadata.size_ptype;
      return ChildFetch{DType::primitive(plugin_input::ptype_of_code(code), Nullability::NonNullable), node.len,
                        std::move(rows)};
    }
    default: {
      // The validity helper counts from its own first child, so index 3 is passed on as 0.
      TN_ASSIGN_OR_RETURN(DType validity, row_fetch::validity_child(node.dtype, index - kValidityChild));
      return ChildFetch{std::move(validity), node.len, std::move(rows)};
    }
  }
}

TarnelResult<DType> no_plain_child(const DType&, size_t) {
  return TarnelError::other("List view children are fetched by their own rows");
}

TarnelResult<RowFetchParts> listview_cut(const RowFetchInput& node, std::span<const BufferHandle>) {
  TN_ASSIGN_OR_RETURN(proto::ListViewMetadata metadata, listview_metadata(node));
  TN_ASSIGN_OR_RETURN(Views views, views_of(node, metadata));
  // views_of has already required three children, so this index is in range. With a different
  // count the new offsets would point at the wrong elements.
  if (node.children[kElementsChild].len() != views.elements.size()) {
    return TarnelError::other("List view elements fetched do not match the rows' views");
  }
  // A view's first element now lies at the count of kept elements below it,
  // which is no more than where it lay.
  std::vector<uint64_t> offsets;
  offsets.reserve(views.starts.size());
  // With starts 5 and 2 and sizes 3 and 2, the kept positions are 2, 3, 5, 6, 7. Start 5 has two
  // of them below it and becomes 2; start 2 becomes 0. The sizes stay unchanged, because each
  // position inside a view is kept and its elements remain adjacent.
  for (const uint64_t start : views.starts) {
    offsets.push_back(static_cast<uint64_t>(std::lower_bound(views.elements.begin(), views.elements.end(), start) -
                                            views.elements.begin()));
  }
  metadata.elements_len = views.elements.size();
  std::vector<ArrayRef> children(node.children.begin(), node.children.end());
  // Writing the offsets in the child's own type keeps the metadata's offset_ptype true, so
  // elements_len is the one metadata field that changes.
  children[kOffsetsChild] = row_fetch::integers(node.children[kOffsetsChild].dtype().as_ptype(), offsets);
  return RowFetchParts::with_children(proto::encode_to_vec(metadata), std::move(children));
}

constexpr RowFetchHook kListViewRowFetch{.name = "ListView",
                                         .child_dtype = no_plain_child,
                                         .ranges = row_fetch::no_buffers,
                                         .cut = listview_cut,
                                         .child_fetch = listview_child_fetch};

}  // namespace

void register_listview_row_fetch(const EncodingTables& tables) {
  tables.row_fetch(ListView::id(), kListViewRowFetch);
}

}  // namespace tarnel
