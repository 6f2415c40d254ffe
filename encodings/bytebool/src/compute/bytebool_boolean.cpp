// And/Or of a byte-bool array with a constant or another byte-bool array,
// on the packed bits; the answer is a boolean array.
#include <tarnel/array/array/encoding_tables.hpp>
#include <tarnel/array/arrays/constant/constant.hpp>
#include <tarnel/array/optimizer/registered_kernel.hpp>
#include <tarnel/array/scalar/bool_scalar.hpp>
#include <tarnel/array/scalar_fn/fns/binary/boolean.hpp>
#include <tarnel/array/scalar_fn/fns/binary/boolean_adaptor.hpp>

#include "bytebool_registration.hpp"
#include "tarnel/array/validity/validity.hpp"
#include "tarnel/bytebool/bytebool.hpp"

namespace tarnel::bytebool {

namespace {

// Connects And/Or on byte-bools to the kernel table. The adaptor is given `ByteBoolBoolean`, whose
// `boolean` cuts the operator down to a flag and calls `bytebool_boolean`. That function chooses
// by the other operand: a constant, a second byte-bool array, or neither, in which case it gives
// none.
struct ByteBoolBoolean {
  using Encoding = ByteBool;
  static constexpr std::string_view name = "ByteBool";
  static TarnelResult<std::optional<ArrayRef>> boolean(const ArrayRef& array, const ArrayRef& other, Operator op,
                                                       ExecutionCtx& ctx) {
    // Whatever is not And is passed on as Or, so callers must hand in only these two operators.
    return bytebool_boolean(array, other, op == Operator::And, ctx);
  }
};

}  // namespace

TarnelResult<std::optional<ArrayRef>> bytebool_boolean(const ArrayRef& array, const ArrayRef& other, bool is_and,
                                                       ExecutionCtx& ctx) {
  const Operator op = is_and ? Operator::And : Operator::Or;
  // One nullable side is enough to make the answer nullable, even if no row turns out null.
  const Nullability nullability =
      array.dtype().is_nullable() || other.dtype().is_nullable() ? Nullability::Nullable : Nullability::NonNullable;
  const ByteBoolArray view = *ByteBoolArray::from_array(array);
  if (const std::optional<Scalar> constant = as_constant(other)) {
    // Checked before `as_bool` reads the scalar as a boolean.
    if (!constant->dtype().is_boolean()) return TarnelError::other("expected boolean scalar");
    TN_ASSIGN_OR_RETURN(Validity validity, array.validity());
    TN_ASSIGN_OR_RETURN(ArrayRef answer, boolean_array_constant(bytes_to_bits(view), validity,
                                                                constant->as_bool().value(), op, nullability, ctx));
    return std::optional<ArrayRef>(std::move(answer));
  }
  const std::optional<ByteBoolArray> right = ByteBoolArray::from_array(other);
  // Another encoding is no error: an empty answer says that this kernel does not apply.
  if (!right) return std::optional<ArrayRef>();
  TN_ASSIGN_OR_RETURN(Validity left_validity, array.validity());
  TN_ASSIGN_OR_RETURN(Validity right_validity, other.validity());
  // Both sides are packed before they are combined, because true may be any non-zero byte: 1 and 2
  // are both true, yet a bytewise 1 & 2 is 0.
  TN_ASSIGN_OR_RETURN(ArrayRef answer, boolean_array_array(bytes_to_bits(view), left_validity, bytes_to_bits(*right),
                                                           right_validity, op, nullability, ctx));
  return std::optional<ArrayRef>(std::move(answer));
}

void register_bytebool_boolean(const EncodingTables& tables) {
  tables.execute_parent(BinaryFn::id(), ByteBool::id(),
                        registered_execute_parent_kernel<ByteBool, BooleanExecuteAdaptor<ByteBoolBoolean>>());
}

}  // namespace tarnel::bytebool
