#pragma once
// What the three decoders share: the values' validity as a mask over the
// runs, and the checks of the parts that a decoder's writes rely on.

#include <cstddef>
#include <cstdint>

#include <tarnel/array/arrays/primitive/primitive.hpp>
#include <tarnel/mask/mask.hpp>

namespace tarnel::runend::detail {

// One entry per run: all true, all false, or the valid runs' bits.
TarnelResult<Mask> run_mask(const ArrayRef& values, ExecutionCtx& ctx);

// Unsigned ends, one per value, and a length whose output of `width`-byte
// rows can be allocated.
TarnelResult<void> check_runs(const PrimitiveArray& ends, uint64_t num_values, uint64_t length, size_t width);

}  // namespace tarnel::runend::detail
