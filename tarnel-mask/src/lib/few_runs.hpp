#pragma once
// Whether a mask's runs are the cheaper form to slice, count and intersect
// by: they are known and number no more than its words of bits.

#include <vector>

#include "tarnel/mask/mask.hpp"

namespace tarnel::mask_detail {

inline const std::vector<MaskSlice>* few_runs(const MaskValues& values) {
  const std::vector<MaskSlice>* runs = values.slices_if_computed();
  if (runs == nullptr || runs->size() > values.len() / 64 + 1) return nullptr;
  return runs;
}

}  // namespace tarnel::mask_detail
