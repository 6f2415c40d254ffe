#pragma once
// The element loops of the binary function's arithmetic. One template per
// operand shape, instantiated for every primitive type and operator in
// arithmetic_kernels.cpp.
//
// Integer add, sub and mul store the wrapped result at every row and report
// whether a row that `validity` admits overflowed; the validity bits are read
// only after some row overflowed. Integer div never divides a row the mask
// excludes and reports the first admitted row that divides by zero (or, signed,
// the minimum by -1); on failure the values are zeros. Floating-point kernels
// follow IEEE 754 (f16 through f32) and never report a failure. An all-false
// mask always gives zeros without arithmetic. Kernels never build an error:
// the caller words it.

#include <cstdint>
#include <span>

#include "tarnel/array/dtype/ptype.hpp"
#include "tarnel/array/scalar_fn/fns/binary/operator.hpp"
#include "tarnel/buffer/buffer.hpp"
#include "tarnel/mask/mask.hpp"

namespace tarnel {

template <NativePType T>
struct NumericKernelOutput {
  Buffer<T> values;  // one value per row, aligned to the width of T
  bool overflowed = false;
};

// Row p is lhs[p] op rhs[p]; rhs must hold at least as many values as lhs.
template <NativePType T, NumericOperator Op>
NumericKernelOutput<T> numeric_array_array(std::span<const T> lhs, std::span<const T> rhs, const Mask& validity);
// Row p is lhs[p] op c.
template <NativePType T, NumericOperator Op>
NumericKernelOutput<T> numeric_array_constant(std::span<const T> lhs, T c, const Mask& validity);
// Row p is c op rhs[p].
template <NativePType T, NumericOperator Op>
NumericKernelOutput<T> numeric_constant_array(T c, std::span<const T> rhs, const Mask& validity);

// lhs op rhs for two single values: false when an integer operation
// overflows or divides by zero (then `out` is unspecified).
template <NativePType T, NumericOperator Op>
bool numeric_checked(T lhs, T rhs, T& out);

}  // namespace tarnel
