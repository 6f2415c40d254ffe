#pragma once
// Executes an array of integers into a plain buffer of its values, for code
// that needs offsets, sizes or group bounds as native integers.

#include <concepts>

#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/executor/execution.hpp"
#include "tarnel/buffer/buffer.hpp"

namespace tarnel {

namespace executor_detail {
// The array as a primitive array of `ptype` with no null row.
TarnelResult<PrimitiveArray> execute_to_all_valid_primitive(ArrayRef array, PType ptype, ExecutionCtx& ctx);
}  // namespace executor_detail

// Values of another type than T are an error, not a stop: offsets and sizes
// come from files. So is any null row, or a validity that might have one.
template <NativePType T>
  requires std::integral<T>
TarnelResult<Buffer<T>> execute_to_buffer(ArrayRef array, ExecutionCtx& ctx) {
  TN_ASSIGN_OR_RETURN(PrimitiveArray primitive,
                      executor_detail::execute_to_all_valid_primitive(std::move(array), ptype_of<T>, ctx));
  return Buffer<T>::from_byte_buffer(primitive.buffer().to_host());
}

}  // namespace tarnel
