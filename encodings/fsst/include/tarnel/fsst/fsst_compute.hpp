#pragma once
// Kernels over FSST arrays that never decode a value: take, filter and slice
// work on the codes as an offset array and keep the symbol table; casts
// change only the nullability; byte lengths come from the lengths; LIKE and
// comparisons with a constant run on the codes.

#include <optional>

#include <tarnel/array/array/array_ref.hpp>
#include <tarnel/array/scalar_fn/fns/binary/compare_operator.hpp>
#include <tarnel/array/scalar_fn/fns/like/like.hpp>
#include <tarnel/mask/mask.hpp>

#include "tarnel/fsst/fsst.hpp"

namespace tarnel::fsst {

// Rows at `indices` (a null index gives a null row of length 0).
TarnelResult<std::optional<ArrayRef>> fsst_take(const ArrayRef& array, const ArrayRef& indices, ExecutionCtx& ctx);
// The rows a Values mask keeps.
TarnelResult<std::optional<ArrayRef>> fsst_filter(const ArrayRef& array, const Mask& mask, ExecutionCtx& ctx);
// Rows [start, stop), sharing codes, lengths and table.
TarnelResult<std::optional<ArrayRef>> fsst_slice(const ArrayRef& array, uint64_t start, uint64_t stop);

// Nullability casts: the reduce form reads no data and declines a validity
// array towards non-nullable; the execute form checks it.
TarnelResult<std::optional<ArrayRef>> fsst_cast_reduce(const ArrayRef& array, const DType& target);
TarnelResult<std::optional<ArrayRef>> fsst_cast(const ArrayRef& array, const DType& target, ExecutionCtx& ctx);

// Each row's byte length as u64, null where the row is.
TarnelResult<ArrayRef> fsst_byte_length(const ArrayRef& array);

// LIKE of the rows against a constant pattern on the codes; none for a
// pattern the automaton does not handle, or a case-insensitive match.
TarnelResult<std::optional<ArrayRef>> fsst_like(const ArrayRef& array, const ArrayRef& pattern, LikeOptions options,
                                                ExecutionCtx& ctx);
// The rows against a constant; none for other operands and orderings.
TarnelResult<std::optional<ArrayRef>> fsst_compare(const ArrayRef& array, const ArrayRef& other, CompareOperator op,
                                                   ExecutionCtx& ctx);

}  // namespace tarnel::fsst
