#pragma once
// Turning primitive columns into runs, and runs back into canonical arrays.
// Every decoder writes `length` rows, one block fill per run, into a buffer
// reserved once; a run of null values writes zeros (empty views) and clear
// validity bits. Broken ends are an error, never a short or partial result.

#include <cstdint>
#include <utility>

#include <tarnel/array/arrays/bool/bool.hpp>
#include <tarnel/array/arrays/primitive/primitive.hpp>
#include <tarnel/array/arrays/varbinview/varbinview.hpp>

#include "tarnel/runend/runend.hpp"

namespace tarnel::runend {

// ---- runend_encode.cpp ----------------------------------------------------------------
// The ends and values of the runs of `array`: strictly increasing ends (the
// last is the length) narrowed to the smallest unsigned type, marked
// strictly sorted, and one value per run. Floats compare by bit pattern, so
// 0.0 and -0.0 (or two NaNs of different payloads) never share a run and the
// decoded column is the input bit for bit. Consecutive nulls form one run.
// An all-null column is one run holding a null constant.
TarnelResult<std::pair<ArrayRef, ArrayRef>> encode_primitive_runs(const PrimitiveArray& array, ExecutionCtx& ctx);

// ---- runend_decompress.cpp / runend_decompress_bool.cpp -----------------------------------
// The rows [offset, offset + length) of runs of primitive values.
TarnelResult<ArrayRef> decompress_primitive(const PrimitiveArray& ends, const PrimitiveArray& values, uint64_t offset,
                                            uint64_t length, ExecutionCtx& ctx);
// The same for strings and binaries: views are repeated, the data buffers shared.
TarnelResult<ArrayRef> decompress_varbinview(const PrimitiveArray& ends, const VarBinViewArray& values,
                                             uint64_t offset, uint64_t length, ExecutionCtx& ctx);
// The same for booleans; all-null runs give a null constant.
TarnelResult<ArrayRef> expand_bool_runs(const PrimitiveArray& ends, const BoolArray& values, uint64_t offset,
                                        uint64_t length, ExecutionCtx& ctx);

}  // namespace tarnel::runend
