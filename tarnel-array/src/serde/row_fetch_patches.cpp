#include "tarnel/array/serde/row_fetch_patches.hpp"

#include <algorithm>
#include <cstdint>

#include <fmt/format.h>

#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/executor/execution.hpp"
#include "tarnel/buffer/buffer_mut.hpp"

namespace tarnel::row_fetch {

namespace {

TarnelResult<PType> unsigned_ptype(int32_t code, std::string_view what) {
  if (code < 0 || code > static_cast<int32_t>(PType::U64)) {
    return TarnelError::other(fmt::format("Patch {} must be unsigned integers, got type code {}", what, code));
  }
  return static_cast<PType>(code);
}

// The wanted rows that are patched: their positions among the rows, and
// their patches.
struct Hits {
  std::vector<uint64_t> rows;
  std::vector<uint64_t> patches;
};

// The patch indices, chunk offsets and the rest checked as the whole read
// checks them, so that a fetch fails where the whole read would.
TarnelResult<Hits> hits_of(const RowFetchInput& node, const PatchesMetadata& meta, size_t first) {
  if (node.children.size() <= first || !node.children[first] || node.session == nullptr) {
    return TarnelError::other("Patch indices are fetched before the patches are cut");
  }
  // Those of an encoding that reads none are not there to check.
  const size_t chunk_offsets = first + static_cast<size_t>(PatchChild::ChunkOffsets);
  const bool has_chunk_offsets =
      meta.chunk_offsets_ptype && node.children.size() > chunk_offsets && node.children[chunk_offsets];
  if (meta.offset > UINT64_MAX - node.len) {
    return TarnelError::invalid_argument(fmt::format("Patch offset {} overflows past {} rows", meta.offset, node.len));
  }
  ExecutionCtx ctx(*node.session);
  TN_TRY(Patches::check_node_indices(node.len, meta.offset, node.children[first],
                                     has_chunk_offsets ? std::optional<ArrayRef>(node.children[chunk_offsets])
                                                       : std::nullopt,
                                     meta.offset_within_chunk, ctx));
  TN_ASSIGN_OR_RETURN(std::vector<uint64_t> indices, unsigned_values(node.children[first], *node.session));
  if (indices.size() != meta.len) {
    return TarnelError::invalid_argument(fmt::format("Fetched {} patch indices of {}", indices.size(), meta.len));
  }
  Hits hits;
  auto from = indices.begin();
  for (size_t i = 0; i < node.rows.size(); ++i) {
    from = std::lower_bound(from, indices.end(), node.rows[i] + meta.offset);
    if (from == indices.end()) break;
    if (*from == node.rows[i] + meta.offset) {
      hits.rows.push_back(i);
      hits.patches.push_back(static_cast<uint64_t>(from - indices.begin()));
    }
  }
  return hits;
}

}  // namespace

TarnelResult<ChildFetch> patch_child(const RowFetchInput& node, const PatchesMetadata& meta,
                                     const DType& values_dtype, size_t first, PatchChild which) {
  switch (which) {
    case PatchChild::Indices: {
      TN_ASSIGN_OR_RETURN(PType ptype, unsigned_ptype(meta.indices_ptype, "indices"));
      // The count sizes the fetch of every index: at most one patch per row.
      if (meta.len > node.len) return TarnelError::other("Patch indices must be shorter than the array length");
      TN_ASSIGN_OR_RETURN(std::vector<uint64_t> rows, all_rows(meta.len));
      return ChildFetch{DType::primitive(ptype, Nullability::NonNullable), meta.len, std::move(rows)};
    }
    case PatchChild::Values: {
      if (node.children.size() <= first) return ChildFetch::after_other_children();
      TN_ASSIGN_OR_RETURN(Hits hits, hits_of(node, meta, first));
      return ChildFetch{values_dtype, meta.len, std::move(hits.patches)};
    }
    case PatchChild::ChunkOffsets: {
      if (!meta.chunk_offsets_ptype) return TarnelError::other("Patches without chunk offsets have no such child");
      TN_ASSIGN_OR_RETURN(PType ptype, unsigned_ptype(*meta.chunk_offsets_ptype, "chunk offsets"));
      // Read whole (an entry per 1024 rows) to be checked against the
      // indices; the patches of the rows are renumbered and keep none.
      const uint64_t entries = meta.chunk_offsets_len.value_or(0);
      if (entries > node.len / Patches::kChunkLen + 2) {
        return TarnelError::other(fmt::format("Patch chunk offsets hold {} entries for {} rows", entries, node.len));
      }
      TN_ASSIGN_OR_RETURN(std::vector<uint64_t> rows, all_rows(entries));
      return ChildFetch{DType::primitive(ptype, Nullability::NonNullable), entries, std::move(rows)};
    }
  }
  return TarnelError::other("No such patch child");
}

TarnelResult<RowPatches> patches_of_rows(const RowFetchInput& node, const PatchesMetadata& meta, size_t first) {
  TN_ASSIGN_OR_RETURN(Hits hits, hits_of(node, meta, first));
  const size_t values = first + static_cast<size_t>(PatchChild::Values);
  if (node.children.size() <= values || node.children[values].len() != hits.patches.size()) {
    return TarnelError::other("Patch values fetched do not match the patches of the rows");
  }
  RowPatches out;
  if (hits.rows.empty()) return out;
  const auto ptype = static_cast<PType>(meta.indices_ptype);
  // A hit row's position among the rows is at most the row, and so at most
  // its stored index: it fits the stored indices' type.
  const ArrayRef indices = match_each_unsigned_integer_ptype(ptype, [&]<class I>() {
    BufferMut<I> at = BufferMut<I>::with_capacity(hits.rows.size());
    for (const uint64_t row : hits.rows) at.push(static_cast<I>(row));
    return PrimitiveArray::from_buffer_mut(std::move(at), Validity::non_nullable()).into_array();
  });
  out.metadata = PatchesMetadata{.len = hits.rows.size(), .offset = 0, .indices_ptype = meta.indices_ptype};
  out.children = {indices, node.children[values]};
  return out;
}

}  // namespace tarnel::row_fetch
