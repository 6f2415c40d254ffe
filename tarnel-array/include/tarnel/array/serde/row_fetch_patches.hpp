#pragma once
// Patches of a node read by parts. Which patches fall in the wanted rows is
// known only from their indices: a hook fetches the indices and the chunk
// offsets whole (they are few beside the rows they patch), checks them as
// the whole read does, searches the indices for the rows, and then fetches
// the values of just the patches hit. Its cut keeps the patches of the
// wanted rows, renumbered to them (without chunk offsets), or none when no
// wanted row is patched.

#include <cstddef>
#include <optional>
#include <vector>

#include "tarnel/array/array/array_ref.hpp"
#include "tarnel/array/patches/patches.hpp"
#include "tarnel/array/serde/row_fetch_hook.hpp"

namespace tarnel::row_fetch {

// The patch children of a node, from child `first` on.
enum class PatchChild : size_t { Indices = 0, Values = 1, ChunkOffsets = 2 };

// What patch child `which` of `node` is fetched as, its patches described
// by `meta` and their values of `values_dtype`, the indices being child
// `first`. The values wait for the indices.
TarnelResult<ChildFetch> patch_child(const RowFetchInput& node, const PatchesMetadata& meta,
                                     const DType& values_dtype, size_t first, PatchChild which);

// The patches of the wanted rows: their description and their indices and
// values children, or none.
struct RowPatches {
  std::optional<PatchesMetadata> metadata;
  std::vector<ArrayRef> children;
};

// The patches of `node`'s rows, from its patch children as `patch_child`
// fetched them. What `Patches::try_from_node` refuses of the indices and
// chunk offsets, and values that do not match the patches hit, are errors.
TarnelResult<RowPatches> patches_of_rows(const RowFetchInput& node, const PatchesMetadata& meta, size_t first);

}  // namespace tarnel::row_fetch
