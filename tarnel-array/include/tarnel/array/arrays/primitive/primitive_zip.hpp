#pragma once
// The primitive encoding's zip kernel: values chosen bit for bit, 64 rows per
// word of mask bits, without a branch on the data.

#include <optional>

#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/mask/mask.hpp"

namespace tarnel {

// None when `if_false` is not a primitive array or the mask is uniform (the
// zip function's general path answers those). Different primitive types are
// an error. The result validity is a lazy zip of the two validities when
// they differ.
TarnelResult<std::optional<ArrayRef>> primitive_zip(const PrimitiveArray& if_true, const ArrayRef& if_false,
                                                    const ArrayRef& mask, ExecutionCtx& ctx);

// t[i] where the mask is set, else f[i], for the length of `t`. A mask
// other than explicit values stops the program.
template <NativePType T>
BufferMut<T> zip_values(std::span<const T> t, std::span<const T> f, const Mask& mask);

}  // namespace tarnel
