#pragma once
// The order a mask's positions must come in, for the builders of masks that
// list them (`Mask::from_indices`) and for those that build a mask of them
// another way (as runs), so that both stop alike.

#include <cstdint>
#include <span>

namespace tarnel {

// Stops with "Mask indices must be sorted" unless `indices` never descend,
// then with "Mask indices must be unique" where two neighbours are equal:
// the first check covers the whole list before the second.
void check_mask_indices(std::span<const uint64_t> indices);

}  // namespace tarnel
