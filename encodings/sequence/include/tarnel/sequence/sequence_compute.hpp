#pragma once
// Work on sequence arrays that never expands the sequence: detection and
// materialisation, and the kernels behind the registered adaptors and rules.
// Kernels answer none where they do not apply; the caller then takes its
// general path.

#include <cstdint>
#include <optional>

#include <tarnel/array/arrays/primitive/primitive.hpp>
#include <tarnel/array/scalar_fn/fns/binary/compare_operator.hpp>
#include <tarnel/mask/mask.hpp>

#include "tarnel/sequence/sequence.hpp"

namespace tarnel::sequence {

// ---- sequence_encode.cpp / sequence_decompress.cpp ----------------------------------
// The sequence equal to `array` when its values are an arithmetic progression
// (every row valid, an integer type, a non-zero step for two or more rows);
// none otherwise, never an error for data that is not a sequence.
TarnelResult<std::optional<ArrayRef>> sequence_encode(const PrimitiveArray& array, ExecutionCtx& ctx);
// Every row's value, in one pass.
TarnelResult<ArrayRef> sequence_decompress(const SequenceArray& array);

// ---- sequence_compare.cpp -------------------------------------------------------------
// The row holding `value`; an error when none does (outside the range, between
// two members, not of the sequence's type). For a zero multiplier, 0.
TarnelResult<uint64_t> find_sequence_index(PValue base, PValue multiplier, uint64_t len, PValue value);
// Equality with a constant of the sequence's type: the one matching row (every
// row for a zero step) or a constant false. Other operators and operands: none.
TarnelResult<std::optional<ArrayRef>> sequence_compare(const ArrayRef& array, const ArrayRef& other,
                                                       CompareOperator op, ExecutionCtx& ctx);

// ---- sequence_filter.cpp / sequence_take.cpp --------------------------------------------
// The kept rows' values (a mask keeping some but not all rows).
TarnelResult<std::optional<ArrayRef>> sequence_filter(const ArrayRef& array, const Mask& mask, ExecutionCtx& ctx);
// The values at integer `indices`; an index outside the sequence is out of bounds.
TarnelResult<std::optional<ArrayRef>> sequence_take(const ArrayRef& array, const ArrayRef& indices, ExecutionCtx& ctx);

// ---- sequence_list_contains.cpp / sequence_cast.cpp ---------------------------------------
// Membership of each row's value in a constant list of the sequence's element type; none otherwise.
TarnelResult<std::optional<ArrayRef>> sequence_list_contains(const ArrayRef& list, const ArrayRef& sequence);
// The sequence in another integer type or nullability; none where the cast
// of the two numbers or the new sequence would fail, so that the general cast
// decides on the values themselves.
TarnelResult<std::optional<ArrayRef>> sequence_cast(const ArrayRef& array, const DType& target);

}  // namespace tarnel::sequence
