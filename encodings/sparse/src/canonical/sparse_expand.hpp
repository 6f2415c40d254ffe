#pragma once
// The expansions of a sparse array into the canonical form of its type. Each
// is called with non-empty patches at offset 0 whose indices are a primitive
// array and whose values are canonical.

#include <tarnel/array/array/array_ref.hpp>
#include <tarnel/array/patches/patches.hpp>
#include <tarnel/array/scalar/scalar.hpp>

namespace tarnel {

class ExecutionCtx;

namespace sparse_detail {

// The validity a list expansion built, kept as collected bits when a null
// fill or a null patch made it collect them, even when they came out all set
// or all unset; `built` as it is otherwise.
Validity collected_validity(Validity built, bool collected, uint64_t len);

// Dispatch on the logical type.
TarnelResult<ArrayRef> canonicalize_sparse(const Patches& patches, const Scalar& fill, const DType& dtype,
                                           uint64_t len, ExecutionCtx& ctx);

// The fill value everywhere, then the patch values written over it (primitive, bool, decimal).
TarnelResult<ArrayRef> expand_by_patching(const Patches& patches, const Scalar& fill, const DType& dtype,
                                          uint64_t len, ExecutionCtx& ctx);
// Views of the fill value and the patch values; no string byte is copied.
TarnelResult<ArrayRef> expand_varbinview(const Patches& patches, const Scalar& fill, const DType& dtype,
                                         uint64_t len, ExecutionCtx& ctx);
// Rows appended in order to a builder of the type: runs of fill rows as a
// constant, runs of neighbouring patches as one slice (fixed-size lists).
TarnelResult<ArrayRef> expand_by_appending(const Patches& patches, const Scalar& fill, const DType& dtype,
                                           uint64_t len, ExecutionCtx& ctx);
// Rows appended in order to a list-view builder whose offsets and sizes are
// the narrowest unsigned type that holds the elements it receives.
TarnelResult<ArrayRef> expand_list(const Patches& patches, const Scalar& fill, const DType& dtype, uint64_t len,
                                   ExecutionCtx& ctx);
// One sparse array per field over the same indices, and the struct's validity.
TarnelResult<ArrayRef> expand_struct(const Patches& patches, const Scalar& fill, const DType& dtype, uint64_t len,
                                     ExecutionCtx& ctx);

}  // namespace sparse_detail
}  // namespace tarnel
