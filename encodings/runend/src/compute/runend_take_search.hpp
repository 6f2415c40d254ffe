#pragma once
// The run of every take index, by the cheapest of four strategies; shared by
// the take and the filter (whose kept positions are sorted take indices).

#include <cstdint>
#include <span>

#include <tarnel/array/arrays/primitive/primitive.hpp>
#include <tarnel/mask/mask.hpp>

#include "tarnel/runend/runend_compute.hpp"

namespace tarnel::runend::detail {

// The take indices as the search sees them: already checked against the
// length, with their valid count and whether the valid ones never decrease.
template <class I>
struct CheckedIndices {
  std::span<const I> indices;
  const Mask& valid;
  uint64_t valid_count = 0;
  bool sorted = true;
};

// One run number per index (u32, or u64 from 2^32 runs on); null positions
// hold a run number too, which the caller's validity hides.
template <class I>
TarnelResult<ArrayRef> physical_indices(const PrimitiveArray& ends, uint64_t offset, uint64_t length,
                                        const CheckedIndices<I>& indices, RunEndTakeStrategy strategy);

extern template TarnelResult<ArrayRef> physical_indices<uint64_t>(const PrimitiveArray&, uint64_t, uint64_t,
                                                                  const CheckedIndices<uint64_t>&, RunEndTakeStrategy);

}  // namespace tarnel::runend::detail
