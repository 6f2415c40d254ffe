#pragma once
// The pieces of `register_patched`, one per file of this directory, and the
// checked walk over the lanes that they share.

#include <cstdint>

#include "tarnel/array/arrays/patched/patched.hpp"

namespace tarnel {

class EncodingTables;

namespace patched_detail {

// The patches of the positions [first, last), lane by lane; a layout that
// puts a patch outside its chunk or its lane is an error.
TarnelResult<PatchedArray::RowPatches> lane_patches(const ArrayRef& lane_offsets, const ArrayRef& patch_indices,
                                                    uint64_t n_lanes, uint64_t first, uint64_t last,
                                                    ExecutionCtx& ctx);

}  // namespace patched_detail

void register_patched_take(const EncodingTables& tables);
void register_patched_compare(const EncodingTables& tables);

}  // namespace tarnel
