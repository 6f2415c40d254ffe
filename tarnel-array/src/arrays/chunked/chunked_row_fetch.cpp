// Some rows of a chunked node: its chunk offsets whole (an entry a chunk),
// then each chunk for the rows that fall in it, renumbered from the chunk's
// first row. The cut node keeps every chunk, each cut to its rows.

#include <algorithm>

#include "chunked_registration.hpp"
#include "tarnel/array/array/encoding_tables.hpp"
#include "tarnel/array/arrays/chunked/chunked.hpp"
#include "tarnel/array/serde/row_fetch_hook.hpp"

namespace tarnel {
namespace {

// With the offsets as child 0, chunk k is child k and spans rows offsets[k - 1] up to, not
// including, offsets[k].
constexpr size_t kOffsetsChild = 0;

DType chunk_offsets_dtype() { return DType::primitive(PType::U64, Nullability::NonNullable); }

// The chunk offsets fetched, checked as the node's rebuild checks them, and
// covering every wanted row.
TarnelResult<std::vector<uint64_t>> chunk_offsets(const RowFetchInput& node) {
  if (node.children.empty() || !node.children[kOffsetsChild] || node.session == nullptr) {
    return TarnelError::other("Chunks are fetched after their offsets");
  }
  TN_ASSIGN_OR_RETURN(std::vector<uint64_t> offsets, row_fetch::unsigned_values(node.children[kOffsetsChild],
                                                                                 *node.session));
  // Children and offsets match in number: three chunks make four children (offsets plus chunks)
  // and need four offsets.
  if (offsets.size() != node.child_count) {
    return TarnelError::other(fmt::format("Fetched {} chunk offsets of {}", offsets.size(), node.child_count));
  }
  // Equal neighbours pass, as an empty chunk has them; a decrease would make the unsigned chunk
  // length in chunked_child_fetch wrap.
  for (size_t i = 1; i < offsets.size(); ++i) {
    if (offsets[i] < offsets[i - 1]) {
      return TarnelError::other(fmt::format(
          "ChunkedArray chunk offsets must not decrease: offset {} is {} after {}", i, offsets[i], offsets[i - 1]));
    }
  }
  // Looking only at the first and last row relies on the rows being in ascending order, as do the
  // binary searches in rows_of_chunk.
  if (!node.rows.empty() && (offsets.empty() || node.rows.front() < offsets.front() ||
                             node.rows.back() >= offsets.back())) {
    return TarnelError::other("Chunked rows lie outside their chunks");
  }
  return offsets;
}

// The wanted rows of chunk `chunk` (from 1), from its first row.
std::vector<uint64_t> rows_of_chunk(const RowFetchInput& node, const std::vector<uint64_t>& offsets, size_t chunk) {
  // A row equal to a cut belongs to the later chunk. With offsets 0, 100, 250 and rows 20, 100,
  // 130, chunk 1 gets 20 and chunk 2 gets 0 and 30.
  const auto first = std::lower_bound(node.rows.begin(), node.rows.end(), offsets[chunk - 1]);
  const auto last = std::lower_bound(first, node.rows.end(), offsets[chunk]);
  std::vector<uint64_t> rows;
  rows.reserve(static_cast<size_t>(last - first));
  for (auto at = first; at != last; ++at) rows.push_back(*at - offsets[chunk - 1]);
  return rows;
}

TarnelResult<ChildFetch> chunked_child_fetch(const RowFetchInput& node, size_t index) {
  if (index == kOffsetsChild) {
    TN_ASSIGN_OR_RETURN(std::vector<uint64_t> rows, row_fetch::all_rows(node.child_count));
    return ChildFetch{chunk_offsets_dtype(), node.child_count, std::move(rows)};
  }
  // A chunk's length and rows both come from the offsets, so until children have been fetched the
  // answer is to ask again later.
  if (node.children.empty()) return ChildFetch::after_other_children();
  TN_ASSIGN_OR_RETURN(std::vector<uint64_t> offsets, chunk_offsets(node));
  return ChildFetch{node.dtype, offsets[index] - offsets[index - 1], rows_of_chunk(node, offsets, index)};
}

// A dtype alone cannot describe a chunk's fetch, which also needs its own length and rows, so this
// entry of the hook fails and chunked_child_fetch answers instead.
TarnelResult<DType> no_plain_child(const DType&, size_t) {
  return TarnelError::other("Chunks are fetched by their own rows");
}

TarnelResult<RowFetchParts> chunked_cut(const RowFetchInput& node, std::span<const BufferHandle>) {
  TN_ASSIGN_OR_RETURN(std::vector<uint64_t> offsets, chunk_offsets(node));
  // Running totals of the rows kept: for the rows 20, 100, 130 above they are 0, 1, 3. A chunk
  // with no wanted row repeats the total before it, so the number of offsets still matches the
  // unchanged metadata and child count.
  std::vector<uint64_t> kept{0};
  for (size_t i = 1; i < offsets.size(); ++i) kept.push_back(kept.back() + rows_of_chunk(node, offsets, i).size());
  std::vector<ArrayRef> children(node.children.begin(), node.children.end());
  // Only the offsets are replaced; the chunks are passed on as they were fetched.
  children[kOffsetsChild] = row_fetch::integers(PType::U64, kept);
  return RowFetchParts::with_children({node.metadata.begin(), node.metadata.end()}, std::move(children));
}

constexpr RowFetchHook kChunkedRowFetch{.name = "Chunked",
                                        .child_dtype = no_plain_child,
                                        .ranges = row_fetch::no_buffers,
                                        .cut = chunked_cut,
                                        .child_fetch = chunked_child_fetch};

}  // namespace

void register_chunked_row_fetch(const EncodingTables& tables) { tables.row_fetch(Chunked::id(), kChunkedRowFetch); }

}  // namespace tarnel
