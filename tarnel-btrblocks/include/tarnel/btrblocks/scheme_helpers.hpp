#pragma once
// Operations the schemes share.

#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/executor/execution.hpp"
#include "tarnel/array/patches/patches.hpp"
#include "tarnel/error/error.hpp"

namespace tarnel::btrblocks {

// An integer array in the narrowest type that holds its range (signed only
// when a value is negative); an array without valid values becomes u8 zeros
// with the same validity. Floats, and u64 values above the largest i64, come
// back unchanged.
TarnelResult<PrimitiveArray> narrow_integer_array(const ArrayRef& array, ExecutionCtx& ctx);

// The same exceptions in less space: narrowed indices (and chunk offsets),
// constant values stored as a constant array.
TarnelResult<Patches> compress_patches(const Patches& patches, ExecutionCtx& ctx);

}  // namespace tarnel::btrblocks
