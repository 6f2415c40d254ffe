#pragma once
// Take over a filter array, run on the filter's child: row i of the result is
// the child's row at the position of the indices[i]-th row the mask keeps, so
// the filtered array is never built. Reached through the take adaptor for a
// dictionary over a filter (the adaptor answers empty codes and a filter that
// keeps no rows).

#include <cstdint>
#include <optional>

#include "tarnel/array/array/array_ref.hpp"
#include "tarnel/array/executor/execution.hpp"

namespace tarnel {

class ArrayKernels;
class PrimitiveArray;

// Declines (none) for a boolean child, and for large takes the executor does
// better by filtering first: at least as many codes as kept rows and more than
// 4095 kept rows, or (primitive and decimal children) at least 25000 codes and
// ten times the kept rows. Codes that are not integers are an error ("Invalid
// indices dtype: ..."); signed codes are cast to unsigned, so a negative one
// fails there. Ranks at or past the kept rows are OutOfBounds errors.
TarnelResult<std::optional<ArrayRef>> filter_take_dict_codes(const ArrayRef& filter, const ArrayRef& codes,
                                                             ExecutionCtx& ctx);

// The take itself, for integer `indices`: fixed-width kernels for primitive
// and decimal children; for the others a slice when the indices read one run
// of the mask in order, a narrowed filter when they read its first rows in
// order, else a take of the child at the ranks' positions.
TarnelResult<ArrayRef> filter_execute_take(const ArrayRef& filter, const PrimitiveArray& indices, ExecutionCtx& ctx);

// n when the indices are exactly 0, 1, ..., n - 1 (then n above `bound` is
// `OutOfBounds(n - 1, 0, bound)`); none otherwise.
TarnelResult<std::optional<uint64_t>> identity_prefix_len(const PrimitiveArray& indices, uint64_t bound);

}  // namespace tarnel
