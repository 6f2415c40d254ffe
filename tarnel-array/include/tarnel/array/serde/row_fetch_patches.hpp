#pragma once
// Patches of a node read by parts. Which patches fall in the wanted rows is
// known only from their indices, so a hook fetches the indices and the
// values whole (they are few beside the rows they patch) and the chunk
// offsets not at all; its cut keeps the patches of the wanted rows,
// renumbered to them, or none when no wanted row is patched.

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "tarnel/array/array/array_ref.hpp"
#include "tarnel/array/patches/patches.hpp"
#include "tarnel/array/serde/row_fetch_hook.hpp"

namespace tarnel::row_fetch {

// Where the patch children of a node sit among its children.
enum class PatchChild : size_t { Indices = 0, Values = 1, ChunkOffsets = 2 };

// What patch child `which` of a node is fetched as, its patches described by
// `meta` and their values of `values_dtype`.
TarnelResult<ChildFetch> patch_child(const PatchesMetadata& meta, const DType& values_dtype, PatchChild which);

// The patches of the wanted rows: their description and their indices and
// values children, or none.
struct RowPatches {
  std::optional<PatchesMetadata> metadata;
  std::vector<ArrayRef> children;
};

// The patches of `node`'s rows, from its patch indices and values fetched by
// `patch_child`. Indices that are not sorted, or lie outside the node, are
// errors.
TarnelResult<RowPatches> patches_of_rows(const RowFetchInput& node, const PatchesMetadata& meta,
                                         const ArrayRef& indices, const ArrayRef& values);

}  // namespace tarnel::row_fetch
