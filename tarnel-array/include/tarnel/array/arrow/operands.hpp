#pragma once
// Arrays as operands of Arrow compute kernels and Arrow results back as
// arrays of a required length, Arrow null buffers from masks and validity,
// and i32 values handed over by Arrow.
//
// - `Datum::try_new` exports a constant as one row that stands for all
//   (`is_scalar`), anything else whole; `try_new_with_type` exports to the
//   given data type, nullable exactly when the array's logical type is.
// - `broadcast_to_len` imports a kernel's result with the given
//   nullability: one row becomes a constant of the target length, the
//   target length is kept; any other length is a fault of the caller's
//   kernel and stops the program.
// - `to_null_buffer` gives no buffer when every row is valid, all bits unset
//   when none is, and otherwise the mask's own bits (shared, with their bit
//   offset). Unset bits that memory cannot hold are an error.

#include <cstdint>
#include <optional>

#include "tarnel/array/array/array_ref.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/arrow/c_array.hpp"
#include "tarnel/array/arrow/data_type.hpp"
#include "tarnel/array/validity/validity.hpp"
#include "tarnel/buffer/arrow_buffer.hpp"
#include "tarnel/buffer/bit_buffer.hpp"
#include "tarnel/error/error.hpp"
#include "tarnel/mask/mask.hpp"

namespace tarnel {
class ExecutionCtx;
}

namespace tarnel::arrow {

struct Datum {
  ExportedArray array;
  bool is_scalar = false;  // one row that stands for every row

  static TarnelResult<Datum> try_new(const ArrayRef& array, ExecutionCtx& ctx);
  static TarnelResult<Datum> try_new_with_type(const ArrayRef& array, const DataType& type, ExecutionCtx& ctx);
};

TarnelResult<ArrayRef> broadcast_to_len(const ImportedArray& array, uint64_t len, bool nullable, ExecutionCtx& ctx);

// Arrow's validity bitmap (a set bit is a valid row) and its count of nulls.
struct NullBuffer {
  BitBuffer bits;
  uint64_t null_count = 0;
};

TarnelResult<std::optional<NullBuffer>> to_null_buffer(const Mask& mask);
TarnelResult<std::optional<NullBuffer>> to_null_buffer(const Validity& validity, uint64_t len, ExecutionCtx& ctx);

// The buffer's 32-bit values, without a copy, as a non-nullable i32 array;
// a buffer that is not 4-byte aligned or not whole values is an error.
TarnelResult<PrimitiveArray> from_arrow_i32_buffer(ArrowBuffer buffer);

}  // namespace tarnel::arrow
