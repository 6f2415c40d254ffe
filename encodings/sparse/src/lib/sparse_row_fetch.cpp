// Some rows of a sparse node: the fill value and the patch indices are
// fetched whole (a sparse node has few patches) and searched for the wanted
// rows; then the values of just the patches hit. The cut node holds those
// patches at the rows' new positions, at offset 0; when no wanted row is
// patched the rows are the fill value alone.
#include <algorithm>

#include <fmt/format.h>

#include <tarnel/array/array/encoding_tables.hpp>
#include <tarnel/array/arrays/constant/constant.hpp>
#include <tarnel/array/arrays/primitive/primitive.hpp>
#include <tarnel/array/executor/execution.hpp>
#include <tarnel/array/patches/patches.hpp>
#include <tarnel/array/scalar/serde/proto.hpp>
#include <tarnel/array/serde/row_fetch_hook.hpp>
#include <tarnel/proto/encode.hpp>

#include "sparse_registration.hpp"
#include "tarnel/sparse/sparse_plugin.hpp"

namespace tarnel {

namespace {

// Plans and assembles a partial read of a stored sparse node through the functions gathered in
// kSparseRowFetch. sparse_ranges asks for the fill buffer, and sparse_child_fetch asks for all
// indices and then, once they are in node.children, for the values of the patches hit. sparse_cut
// builds the result from these pieces. hits_of runs once to choose the values and again in the
// cut, so both runs must see the same rows and indices for values and positions to line up.
constexpr size_t kIndicesChild = 0;
constexpr size_t kValuesChild = 1;
constexpr size_t kFillBuffer = 0;

// Decodes the node's metadata and refuses an index type that is not an unsigned integer, so that
// callers can cast indices_ptype to PType and dispatch on it without another check.
TarnelResult<PatchesMetadata> patches_of(const RowFetchInput& node) {
  TN_ASSIGN_OR_RETURN(SparseMetadata metadata, SparseMetadata::decode(node.metadata));
  PatchesMetadata patches = metadata.patches.value_or(PatchesMetadata{});
  const auto ptype = static_cast<PType>(patches.indices_ptype);
  // The raw code is range-checked first; the short-circuit keeps ptype_is_unsigned_int from seeing
  // a code outside 0 to 10.
  if (patches.indices_ptype < 0 || patches.indices_ptype > 10 || !ptype_is_unsigned_int(ptype)) {
    return TarnelError::invalid_argument("Patch indices must be unsigned integers");
  }
  return patches;
}

// Where the wanted rows stand among the patches: for each row hit, its
// position among the rows and its patch.
struct Hits {
  // Positions within node.rows, not row numbers of the array; ascending and distinct, because
  // hits_of walks node.rows once from the front.
  std::vector<uint64_t> rows;
  // Parallel to rows: entry k is the patch that covers the row at rows[k]. A patch repeats here if
  // node.rows names its row twice.
  std::vector<uint64_t> patches;
};

// Joins the wanted rows with the patch indices by binary search. Stored indices are shifted by
// patches.offset: with offset 100, row 5 is looked up as 105, and indices {102, 105} give patch 1.
// The indices child must have been fetched already.
TarnelResult<Hits> hits_of(const RowFetchInput& node, const PatchesMetadata& patches) {
  if (node.children.empty() || node.session == nullptr) return TarnelError::other("Patch indices are fetched first");
  // As the whole read checks them.
  ExecutionCtx ctx(*node.session);
  TN_TRY(Patches::check_node_indices(node.len, patches.offset, node.children[kIndicesChild], std::nullopt,
                                     std::nullopt, ctx));
  TN_ASSIGN_OR_RETURN(std::vector<uint64_t> indices,
                      row_fetch::unsigned_values(node.children[kIndicesChild], *node.session));
  // Positions in this list serve as positions in the values child, so the list has to be complete.
  if (indices.size() != patches.len) {
    return TarnelError::invalid_argument(fmt::format("Fetched {} patch indices of {}", indices.size(), patches.len));
  }
  Hits hits;
  for (size_t i = 0; i < node.rows.size(); ++i) {
    uint64_t index = 0;
    // A wrapped sum could match an unrelated small index, so the overflow is reported instead.
    if (__builtin_add_overflow(node.rows[i], patches.offset, &index)) {
      return TarnelError::invalid_argument(fmt::format("Patch offset {} overflows at row {}", patches.offset, i));
    }
    // lower_bound relies on ascending indices and finds the first one not below the wanted index,
    // so the equality test below tells a patched row from a gap.
    const auto at = std::lower_bound(indices.begin(), indices.end(), index);
    if (at != indices.end() && *at == index) {
      hits.rows.push_back(i);
      hits.patches.push_back(static_cast<uint64_t>(at - indices.begin()));
    }
  }
  return hits;
}

// The child_dtype entry of the hook. It fails for every child, because sparse_child_fetch states
// type, length and rows itself.
TarnelResult<DType> no_plain_child(const DType&, size_t) {
  return TarnelError::other("Sparse children are fetched by their own rows");
}

// The indices can be requested from the metadata alone. The values depend on the indices, so while
// no child is present the answer for them is after_other_children and not a list of rows.
TarnelResult<ChildFetch> sparse_child_fetch(const RowFetchInput& node, size_t index) {
  TN_ASSIGN_OR_RETURN(PatchesMetadata patches, patches_of(node));
  if (index == kIndicesChild) {
    // The count sizes the fetch of every index: at most one patch per row.
    if (patches.len > node.len) return TarnelError::other("Patch indices must be shorter than the array length");
    TN_ASSIGN_OR_RETURN(std::vector<uint64_t> rows, row_fetch::all_rows(patches.len));
    return ChildFetch{DType::primitive(static_cast<PType>(patches.indices_ptype), Nullability::NonNullable),
                      patches.len, std::move(rows)};
  }
  if (index != kValuesChild) return TarnelError::other(fmt::format("A sparse node has no child {}", index));
  if (node.children.empty()) return ChildFetch::after_other_children();
  TN_ASSIGN_OR_RETURN(Hits hits, hits_of(node, patches));
  // patches.len is the full stored length of the values child; hits.patches selects positions
  // within it.
  return ChildFetch{node.dtype, patches.len, std::move(hits.patches)};
}

// The fill buffer is requested whole in round 0; later rounds get an empty list.
TarnelResult<std::vector<BufferRange>> sparse_ranges(const RowFetchInput& node, size_t round,
                                                     std::span<const BufferHandle>) {
  std::vector<BufferRange> ranges;
  if (round > 0) return ranges;
  if (node.buffer_lengths.size() != 1) return TarnelError::other("A sparse node has one buffer, its fill value");
  ranges.push_back({kFillBuffer, 0, node.buffer_lengths[kFillBuffer]});
  return ranges;
}

TarnelResult<RowFetchParts> sparse_cut(const RowFetchInput& node, std::span<const BufferHandle> fetched) {
  TN_ASSIGN_OR_RETURN(PatchesMetadata patches, patches_of(node));
  if (node.children.size() != 2 || fetched.size() != 1) {
    return TarnelError::other("A sparse node is cut with its fill value, indices and values");
  }
  TN_ASSIGN_OR_RETURN(Hits hits, hits_of(node, patches));
  // sparse_child_fetch asked for one value per hit, in hit order. Another count would pair values
  // with the wrong rows.
  if (hits.patches.size() != node.children[kValuesChild].len()) {
    return TarnelError::other("Patch values fetched do not match the patches of the rows");
  }
  RowFetchParts parts;
  // Patches may not be empty, so without a hit the answer is a finished constant array, and
  // metadata, buffers and children stay unset.
  if (hits.rows.empty()) {
    TN_ASSIGN_OR_RETURN(ByteBuffer bytes, fetched[kFillBuffer].try_to_host());
    TN_ASSIGN_OR_RETURN(std::optional<ScalarValue> value,
                        scalar_value_from_proto_bytes(bytes.as_slice(), node.dtype, *node.session));
    TN_ASSIGN_OR_RETURN(Scalar fill, Scalar::try_new(node.dtype, std::move(value)));
    parts.array = ConstantArray::make(std::move(fill), node.rows.size());
    return parts;
  }
  const auto ptype = static_cast<PType>(patches.indices_ptype);
  const ArrayRef indices = match_each_unsigned_integer_ptype(ptype, [&]<class I>() {
    BufferMut<I> out = BufferMut<I>::with_capacity(hits.rows.size());
    // Positions among fewer rows than the stored indices reach fit their type.
    for (const uint64_t row : hits.rows) out.push(static_cast<I>(row));
    return PrimitiveArray::from_buffer_mut(std::move(out), Validity::non_nullable()).into_array();
  });
  // The new indices count from the first wanted row, hence offset 0. For wanted rows {7, 9, 12}
  // with patches on 9 and 12 they are {1, 2}, and len is 2.
  PatchesMetadata cut{.len = hits.rows.size(), .offset = 0, .indices_ptype = patches.indices_ptype};
  parts.metadata = proto::encode_to_vec(SparseMetadata{.patches = cut});
  // The fill value is handed on still encoded, as the smaller node has the same one.
  parts.buffers.push_back(fetched[kFillBuffer]);
  parts.children = std::vector<ArrayRef>{indices, node.children[kValuesChild]};
  return parts;
}

constexpr RowFetchHook kSparseRowFetch{.name = "Sparse",
                                       .child_dtype = no_plain_child,
                                       .ranges = sparse_ranges,
                                       .cut = sparse_cut,
                                       .child_fetch = sparse_child_fetch};

}  // namespace

void register_sparse_row_fetch(const EncodingTables& tables) { tables.row_fetch(Sparse::id(), kSparseRowFetch); }

}  // namespace tarnel
