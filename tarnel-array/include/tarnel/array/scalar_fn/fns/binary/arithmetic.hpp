#pragma once
// Add, Sub, Mul and Div of the binary function over two arrays of one
// primitive type. Integer arithmetic is checked: one valid row that
// overflows (or divides by zero) fails the whole operation; null rows never
// do. Floating point follows IEEE 754 and never fails. Constants are never
// expanded: two constants fold to one constant result, a null constant gives
// an all-null result without arithmetic.

#include <cstdint>
#include <string_view>

#include "tarnel/array/array/array_ref.hpp"
#include "tarnel/array/dtype/ptype.hpp"
#include "tarnel/array/scalar_fn/fns/binary/operator.hpp"
#include "tarnel/array/validity/validity.hpp"
#include "tarnel/buffer/buffer.hpp"

namespace tarnel {

class ExecutionCtx;

// lhs op rhs; the types must be equal primitive types up to nullability, the
// lengths equal. The result has lhs's type, nullable when either input is.
TarnelResult<ArrayRef> execute_numeric(const ArrayRef& lhs, const ArrayRef& rhs, NumericOperator op,
                                       ExecutionCtx& ctx);

// The message of `op`'s error (kind InvalidArgument).
std::string_view numeric_error_message(NumericOperator op);
// Success, or an InvalidArgument error carrying `message` unchanged.
TarnelResult<void> overflow_to_result(bool failed, std::string_view message);
// The errors of two constant operands whose result does not exist.
TarnelError add_overflow_error();
TarnelError sub_overflow_error();
TarnelError mul_overflow_error();
TarnelError div_overflow_error();

// One operand of an arithmetic operation with element type T.
template <NativePType T>
struct NumericOperand {
  enum class Kind : uint8_t { Array, Constant, Null };

  Kind kind = Kind::Null;
  Buffer<T> values;                              // Array
  T value{};                                     // Constant
  Validity validity = Validity::all_invalid();  // Array: its own; Constant: by its type; Null: AllInvalid
  uint64_t len = 0;

  // A constant array is read as its value (never expanded); anything else is
  // executed to a primitive array with the caller's context.
  static TarnelResult<NumericOperand> from_array(const ArrayRef& array, ExecutionCtx& ctx);
};

// A constant of `len` rows holding `value`, typed Primitive(T) with the
// nullability of `dtype`.
template <NativePType T>
ArrayRef numeric_constant_result(T value, uint64_t len, const DType& dtype);

// The primitive array of `values` with `validity`, typed exactly `dtype`.
template <NativePType T>
TarnelResult<ArrayRef> numeric_result_array(Buffer<T> values, const Validity& validity, const DType& dtype);

}  // namespace tarnel
