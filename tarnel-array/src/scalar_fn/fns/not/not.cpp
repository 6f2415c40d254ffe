/*
 * Negates booleans row by row and leaves nulls as nulls. not_array wraps its argument in a lazy
 * node and optimizes it; execute negates constants and plain bool arrays directly, and moves other
 * inputs forward one step before wrapping them again.
 */
#include "tarnel/array/scalar_fn/fns/not/not.hpp"

#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/scalar_fn/scalar_fn_array.hpp"
#include "tarnel/array/executor/execution.hpp"
#include "tarnel/buffer/bit_ops.hpp"
#include "tarnel/error/unreachable.hpp"

namespace tarnel {

Id NotFn::id() {
  static constinit IdCell cell{"tarnel.not"};
  return Id::intern_static(cell);
}

ChildName NotFn::child_name(const Options&, size_t index) {
  if (index == 0) return "input";
  TN_UNREACHABLE("Invalid child index {} for Not expression", index);
}

TarnelResult<DType> NotFn::return_dtype(const Options&, std::span<const DType> args) {
  TN_ASSERT(!args.empty(), "index < args.len()");
  if (!args[0].is_boolean()) {
    return TarnelError::other(fmt::format("Not expression expects a boolean child, got: {}", args[0]));
  }
  // Nullability follows the child, since negating a null gives a null.
  return DType::boolean(args[0].nullability());
}

TarnelResult<ArrayRef> NotFn::execute(const Options&, const ExecutionArgs& args, ExecutionCtx& ctx) {
  TN_ASSIGN_OR_RETURN(ArrayRef input, args.input(0));
  if (input.is<Constant>()) {
    // The fold of a constant is its reduce rule; the input is one row count long.
    TN_ASSIGN_OR_RETURN(std::optional<ArrayRef> folded, ConstantArray::not_reduce(input));
    return std::move(*folded);
  }
  if (std::optional<BoolArray> bools = BoolArray::from_array(input)) {
    // Bits under null rows flip too; the validity hides them.
    return BoolArray::make(~bools->bit_buffer(), bools->validity()).into_array();
  }
  // One execution step may not reach a bool array yet. Wrapping the stepped input in a new Not
  // lets the result remain lazy, to be executed again.
  TN_ASSIGN_OR_RETURN(ArrayRef stepped, std::move(input).execute(ctx));
  return not_array(std::move(stepped), &ctx.session());
}

Expression not_expr(Expression child) {
  return tarnel_expect(Expression::try_new_unary(make_scalar_fn<NotFn>(), std::move(child)),
                       "Failed to create expression");
}

TarnelResult<ArrayRef> not_array(ArrayRef array, const TarnelSession* session) {
  // Taken before the array is moved into the child list.
  const uint64_t len = array.len();
  TN_ASSIGN_OR_RETURN(ArrayRef lazy, ScalarFnArray::try_new_with_len(make_scalar_fn<NotFn>(), {std::move(array)}, len));
  return lazy.optimized(session);
}

}  // namespace tarnel
