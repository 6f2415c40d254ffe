// Some rows of a fixed-size list node: row i's elements are [i * size,
// (i + 1) * size), fetched with the validity at the rows; the node holds
// nothing of its own.

#include "fixed_size_list_registration.hpp"
#include "tarnel/array/array/encoding_tables.hpp"
#include "tarnel/array/arrays/fixed_size_list/fixed_size_list.hpp"
#include "tarnel/array/serde/row_fetch_hook.hpp"

namespace tarnel {
namespace {

// A dtype alone cannot describe these children: the elements are fetched at other rows than the
// node's, so child_fetch answers instead and this hook only reports an error.
TarnelResult<DType> no_plain_child(const DType&, size_t) {
  return TarnelError::other("Fixed-size list children are fetched by their own rows");
}

TarnelResult<ChildFetch> fixed_size_list_child_fetch(const RowFetchInput& node, size_t index) {
  if (!node.dtype.is_fixed_size_list()) {
    return TarnelError::other(fmt::format("Expected fixed-size list dtype, found {}", node.dtype));
  }
  const uint64_t size = node.dtype.list_size();
  // Child 0 is the elements, so validity numbering starts one later. The validity has one entry
  // per list and is fetched at the node's own rows and length.
  if (index > 0) {
    TN_ASSIGN_OR_RETURN(DType validity, row_fetch::validity_child(node.dtype, index - 1));
    return ChildFetch{std::move(validity), node.len, {node.rows.begin(), node.rows.end()}};
  }
  uint64_t elements_len = 0;
  // This is the length of the whole elements child, not the number of elements fetched.
  if (__builtin_mul_overflow(node.len, size, &elements_len)) {
    return TarnelError::invalid_argument(fmt::format("{} lists of {} elements overflow", node.len, size));
  }
  // No more than `elements_len` in all.
  TN_ASSIGN_OR_RETURN(std::vector<uint64_t> elements, row_fetch::reserved_rows(node.rows.size() * size));
  for (const uint64_t row : node.rows) {
    // Order and repeats of the rows are kept: size 3 with rows 4 and 1 gives 12, 13, 14, 3, 4, 5.
    // With size 0 nothing is added. Rows must lie below the node's length, so that these products
    // stay within the one checked above.
    for (uint64_t at = row * size; at < (row + 1) * size; ++at) elements.push_back(at);
  }
  return ChildFetch{node.dtype.element_type(), elements_len, std::move(elements)};
}

// The metadata can stay the same for any choice of rows because this encoding's metadata is empty.
constexpr RowFetchHook kFixedSizeListRowFetch{.name = "FixedSizeList",
                                              .child_dtype = no_plain_child,
                                              .ranges = row_fetch::no_buffers,
                                              .cut = row_fetch::same_metadata,
                                              .child_fetch = fixed_size_list_child_fetch};

}  // namespace

void register_fixed_size_list_row_fetch(const EncodingTables& tables) {
  tables.row_fetch(FixedSizeList::id(), kFixedSizeListRowFetch);
}

}  // namespace tarnel
