#pragma once
// Compressing a string column into an FSST array: train a table on the
// non-null values, then encode every row with it. Both accept view arrays
// and offset arrays of Utf8 or Binary; anything else is an error.

#include <tarnel/array/array/array_ref.hpp>

#include "tarnel/fsst/fsst_codec.hpp"

namespace tarnel::fsst {

// The table trained on every non-null value (a caller wanting a sample passes one).
TarnelResult<FsstCompressor> fsst_train_compressor(const ArrayRef& array, ExecutionCtx& ctx);

// Every row's codes with `compressor`: i32 codes offsets when the input holds
// at most 2^30 - 1 bytes, else i64; i32 lengths. A value longer than
// 2^31 - 1 bytes is an error.
TarnelResult<ArrayRef> fsst_compress(const ArrayRef& array, const FsstCompressor& compressor, ExecutionCtx& ctx);

}  // namespace tarnel::fsst
