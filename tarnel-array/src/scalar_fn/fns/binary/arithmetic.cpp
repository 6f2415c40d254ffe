// The arithmetic frame: one body per (element type, operator), instantiated
// from one template. It reads both operands, combines their validity into the
// result's, picks the kernel by the operands' shapes and turns the kernel's
// failure flag into the operator's error.
#include "tarnel/array/scalar_fn/fns/binary/arithmetic.hpp"

#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/executor/execution.hpp"
#include "tarnel/array/scalar/primitive_scalar.hpp"
#include "tarnel/array/scalar/scalar.hpp"
#include "tarnel/array/scalar_fn/fns/binary/arithmetic_kernels.hpp"
#include "tarnel/array/scalar_fn/fns/binary/compare.hpp"
#include "tarnel/mask/mask.hpp"
#include "tarnel/error/unreachable.hpp"

namespace tarnel {

namespace {

// The order must follow the values of NumericOperator, because numeric_error_message indexes this
// table with the operator. The four error builders below use the same positions.
constexpr std::string_view kMessages[] = {
    "integer overflow in checked add",
    "integer overflow in checked sub",
    "integer overflow in checked mul",
    "integer division by zero or overflow in checked div",
};

using Kind = Validity::Kind;

TarnelError constant_fold_error(NumericOperator op) {
  switch (op) {
    case NumericOperator::Add: return add_overflow_error();
    case NumericOperator::Sub: return sub_overflow_error();
    case NumericOperator::Mul: return mul_overflow_error();
    case NumericOperator::Div: return div_overflow_error();
  }
  TN_UNREACHABLE("numeric operator out of range");
}

// Expects both operands to have element type T, which execute_numeric establishes before
// dispatching. The result takes the dtype of lhs with the nullability of both sides combined.
template <NativePType T, NumericOperator Op>
TarnelResult<ArrayRef> execute_numeric_typed(const ArrayRef& lhs, const ArrayRef& rhs, ExecutionCtx& ctx) {
  const DType dtype = lhs.dtype().with_nullability(binary_result_nullability(lhs.dtype(), rhs.dtype()));
  TN_ASSIGN_OR_RETURN(NumericOperand<T> l, NumericOperand<T>::from_array(lhs, ctx));
  TN_ASSIGN_OR_RETURN(NumericOperand<T> r, NumericOperand<T>::from_array(rhs, ctx));
  const uint64_t n = l.len;
  // The kernels walk two buffers by one row index, so a length mismatch has to be caught before
  // any of them runs.
  if (r.len != n) {
    return TarnelError::other(fmt::format("numeric operator requires equal lengths, got {} and {}", n, r.len));
  }
  using Shape = typename NumericOperand<T>::Kind;
  // A null constant has shape Null and does not come this way. For int8, 100 + 100 fails here,
  // while 100 + 27 gives a constant 127.
  if (l.kind == Shape::Constant && r.kind == Shape::Constant) {
    // Folded once, whatever the length (0 included): an overflow still fails.
    T value{};
    if (!numeric_checked<T, Op>(l.value, r.value, value)) return constant_fold_error(Op);
    return numeric_constant_result<T>(value, n, dtype);
  }

  TN_ASSIGN_OR_RETURN(Validity validity, Validity::and_(l.validity, r.validity));
  // The mask tells the kernels which rows count. An overflow under a null row must not fail the
  // operation, since the value stored there is meaningless.
  TN_ASSIGN_OR_RETURN(Mask mask, validity.to_logical(n, ctx));
  NumericKernelOutput<T> out;
  // A null constant has no value to compute with, so no kernel runs and the values are filled with
  // zeros.
  if (l.kind == Shape::Null || r.kind == Shape::Null) {
    out.values = Buffer<T>::zeroed_aligned(n, Alignment::of<T>());
  } else if (l.kind == Shape::Constant) {
    // Constant-left and constant-right need separate kernels because subtraction and division
    // depend on operand order: 10 - x is not x - 10.
    out = numeric_constant_array<T, Op>(l.value, r.values.as_slice(), mask);
  } else if (r.kind == Shape::Constant) {
    out = numeric_array_constant<T, Op>(l.values.as_slice(), r.value, mask);
  } else {
    out = numeric_array_array<T, Op>(l.values.as_slice(), r.values.as_slice(), mask);
  }
  // The flag is checked before the values are wrapped, so wrapped-around or partly computed values
  // are never returned as a result.
  TN_TRY(overflow_to_result(out.overflowed, numeric_error_message(Op)));
  return numeric_result_array<T>(std::move(out.values), validity, dtype);
}

// Turns the runtime operator into a template argument, so the choice is made once per call and not
// inside the element loop.
template <NativePType T>
TarnelResult<ArrayRef> execute_for_type(const ArrayRef& lhs, const ArrayRef& rhs, NumericOperator op,
                                        ExecutionCtx& ctx) {
  switch (op) {
    case NumericOperator::Add: return execute_numeric_typed<T, NumericOperator::Add>(lhs, rhs, ctx);
    case NumericOperator::Sub: return execute_numeric_typed<T, NumericOperator::Sub>(lhs, rhs, ctx);
    case NumericOperator::Mul: return execute_numeric_typed<T, NumericOperator::Mul>(lhs, rhs, ctx);
    case NumericOperator::Div: return execute_numeric_typed<T, NumericOperator::Div>(lhs, rhs, ctx);
  }
  TN_UNREACHABLE("numeric operator out of range");
}

}  // namespace

std::string_view numeric_error_message(NumericOperator op) { return kMessages[static_cast<uint8_t>(op)]; }

TarnelError add_overflow_error() { return TarnelError::invalid_argument(std::string(kMessages[0])); }
TarnelError sub_overflow_error() { return TarnelError::invalid_argument(std::string(kMessages[1])); }
TarnelError mul_overflow_error() { return TarnelError::invalid_argument(std::string(kMessages[2])); }
TarnelError div_overflow_error() { return TarnelError::invalid_argument(std::string(kMessages[3])); }

// Turns a kernel's failure flag into a result, since the kernels report failure without building
// an error themselves.
TarnelResult<void> overflow_to_result(bool failed, std::string_view message) {
  if (!failed) return {};
  return TarnelError::invalid_argument(std::string(message));
}

// Reduces an array to one of three shapes: a null constant, a constant with its value, or a buffer
// of values with its validity. An encoding other than Constant is executed to a primitive array
// first.
template <NativePType T>
TarnelResult<NumericOperand<T>> NumericOperand<T>::from_array(const ArrayRef& array, ExecutionCtx& ctx) {
  NumericOperand<T> operand;
  operand.len = array.len();
  if (array.is<Constant>()) {
    const Scalar& scalar = array.data<Constant>().scalar;
    const std::optional<PrimitiveScalar> primitive = scalar.as_primitive_opt();
    TN_ASSERT(primitive.has_value(), "Failed to convert scalar to primitive");
    TN_ASSIGN_OR_RETURN(std::optional<T> value, primitive->template try_typed_value<T>());
    // Only the length has been set at this point; the kind keeps its initial value, which stands
    // for a null constant.
    if (!value) return operand;  // Null
    operand.kind = Kind::Constant;
    operand.value = *value;
    // The value is known to be present, so the dtype's nullability alone determines the validity
    // and no per-row information is needed.
    operand.validity = Validity::from_nullability(array.dtype().nullability());
    return operand;
  }
  TN_ASSIGN_OR_RETURN(PrimitiveArray primitive, PrimitiveArray::execute(array, ctx));
  operand.kind = Kind::Array;
  operand.validity = primitive.validity();
  operand.values = primitive.template typed_buffer<T>();
  // The buffer may come from a file: never read past it.
  if (operand.values.len() != operand.len) {
    return TarnelError::other(fmt::format("numeric operand holds {} values for {} rows", operand.values.len(),
                                          operand.len));
  }
  return operand;
}

// The result stays a constant array, so one value represents all rows whatever the length.
template <NativePType T>
ArrayRef numeric_constant_result(T value, uint64_t len, const DType& dtype) {
  return ConstantArray::make(Scalar::primitive(value, dtype.nullability()), len);
}

template <NativePType T>
TarnelResult<ArrayRef> numeric_result_array(Buffer<T> values, const Validity& validity, const DType& dtype) {
  // The validity's form says the nullability; a nullable result of valid
  // rows is AllValid rather than a cast of a non-nullable array.
  Validity v = validity;
  // This has to happen before the array is built, because from_buffer receives no dtype and can
  // only take nullability from the validity. Two non-nullable inputs keep NonNullable; if the
  // result is nullable, it becomes AllValid.
  if (dtype.is_nullable() && v.kind() == Kind::NonNullable) v = Validity::all_valid();
  if (!dtype.is_nullable() && v.kind() == Kind::AllValid) v = Validity::non_nullable();
  ArrayRef result = PrimitiveArray::from_buffer(std::move(values), std::move(v)).into_array();
  // Catches what the two adjustments above do not cover, such as a validity of another kind
  // meeting a non-nullable dtype.
  if (result.dtype() != dtype) {
    return TarnelError::mismatched_types(dtype.to_string(), result.dtype().to_string());
  }
  return result;
}

// Entry point that picks the element type from lhs. A non-primitive lhs is rejected first, and the
// equality test then guarantees that the same type fits rhs. Nullability may differ, as it is
// merged later.
TarnelResult<ArrayRef> execute_numeric(const ArrayRef& lhs, const ArrayRef& rhs, NumericOperator op,
                                       ExecutionCtx& ctx) {
  TN_ASSIGN_OR_RETURN(PType ptype, ptype_try_from_dtype(lhs.dtype()));
  if (!lhs.dtype().eq_ignore_nullability(rhs.dtype())) {
    return TarnelError::other(fmt::format("numeric operator requires matching primitive types, got {} and {}",
                                          lhs.dtype(), rhs.dtype()));
  }
  return match_each_ptype(ptype, [&]<class T>() { return execute_for_type<T>(lhs, rhs, op, ctx); });
}

// The template bodies are defined in this source file, so other source files can link only against
// the types instantiated here. A new element type needs its own line below.
#define TN_INSTANTIATE_NUMERIC(T)                                                                           \
  template struct NumericOperand<T>;                                                                       \
  template ArrayRef numeric_constant_result<T>(T, uint64_t, const DType&);                                \
  template TarnelResult<ArrayRef> numeric_result_array<T>(Buffer<T>, const Validity&, const DType&);
TN_INSTANTIATE_NUMERIC(uint8_t)
TN_INSTANTIATE_NUMERIC(uint16_t)
TN_INSTANTIATE_NUMERIC(uint32_t)
TN_INSTANTIATE_NUMERIC(uint64_t)
TN_INSTANTIATE_NUMERIC(int8_t)
TN_INSTANTIATE_NUMERIC(int16_t)
TN_INSTANTIATE_NUMERIC(int32_t)
TN_INSTANTIATE_NUMERIC(int64_t)
TN_INSTANTIATE_NUMERIC(f16)
TN_INSTANTIATE_NUMERIC(float)
TN_INSTANTIATE_NUMERIC(double)
#undef TN_INSTANTIATE_NUMERIC

}  // namespace tarnel
