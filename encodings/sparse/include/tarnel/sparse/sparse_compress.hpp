#pragma once
// Encoding an array as sparse. With no valid row the answer is a null
// constant; with more than 90 % null rows, a sparse array over a null fill
// whose patches are the valid rows; otherwise the rows that differ from the
// fill value (given, or the most frequent value of a primitive array) become
// the patches, and an array without such rows is a constant of the fill.

#include <functional>
#include <optional>

#include <tarnel/array/array/array_ref.hpp>
#include <tarnel/array/scalar/scalar.hpp>

namespace tarnel {

class ExecutionCtx;

// `fill`, when given, must be of the array's base type; it is cast to the
// array's nullability. Without it the array must be primitive or null-dominated.
TarnelResult<ArrayRef> sparse_encode(const ArrayRef& array, const std::optional<Scalar>& fill, ExecutionCtx& ctx);

// What a compressor's sparse schemes share.
//
// The ratio of a column of `len` rows with `value_count` valid ones when more
// than 90 % of its rows are null (rows per valid row); none otherwise.
std::optional<double> null_dominated_ratio(uint64_t len, uint64_t value_count);
// The ratio of valid rows to rows that differ from the most frequent value,
// when that value holds at least 90 % of the valid rows but not all of them.
std::optional<double> most_frequent_ratio(uint64_t value_count, uint64_t top_count);

// A child of a sparse array handed back to the compressor.
using SparseChildCompressor = std::function<TarnelResult<ArrayRef>(ArrayRef child)>;
// `sparse_encode`, then the patch values (when `values` is given) and the
// patch indices, executed to primitive form, through the compressor. A result
// that is not sparse comes back as it is.
TarnelResult<ArrayRef> sparse_encode_cascading(const ArrayRef& array, const std::optional<Scalar>& fill,
                                               const SparseChildCompressor& values,
                                               const SparseChildCompressor& indices, ExecutionCtx& ctx);

}  // namespace tarnel
