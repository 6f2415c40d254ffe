// The validity of a lazy function array comes from the function's validity
// expression over its children, so that only what decides nulls is computed:
// the validity of a comparison is the conjunction of its inputs' validities,
// never the comparison itself.
#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/scalar_fn/scalar_fn_validity.hpp"
#include "tarnel/array/scalar_fn/execution_args.hpp"
#include "tarnel/array/scalar_fn/fns/array/array_fn.hpp"
#include "tarnel/array/scalar_fn/fns/is_null/is_null.hpp"
#include "tarnel/array/scalar_fn/fns/literal/literal.hpp"
#include "tarnel/array/scalar_fn/fns/root.hpp"
#include "tarnel/array/session/array_library_session.hpp"

namespace tarnel {

std::vector<Expression> scalar_fn_child_expressions(const ScalarFnArray& array) {
  std::vector<Expression> children;
  for (ArrayRef& child : array.children()) {
    if (std::optional<Scalar> scalar = as_constant(child)) {
      children.push_back(lit(std::move(*scalar)));
    } else {
      children.push_back(array_expr(std::move(child)));
    }
  }
  return children;
}

TarnelResult<ArrayRef> execute_validity_expression(const Expression& expr, uint64_t row_count, ExecutionCtx& ctx) {
  const ScalarFnRef& function = expr.scalar_fn();
  if (function.is<RootFn>()) return TarnelError::other("Root expression cannot be executed in validity context");
  if (function.is<LiteralFn>()) return ConstantArray::make(function.options<LiteralFn>().value, row_count);
  std::vector<ArrayRef> inputs;
  inputs.reserve(expr.nchildren());
  for (const Expression& child : expr.children()) {
    TN_ASSIGN_OR_RETURN(ArrayRef input, execute_validity_expression(child, row_count, ctx));
    inputs.push_back(std::move(input));
  }
  return function.execute(ExecutionArgs(std::move(inputs), row_count), ctx);
}

TarnelResult<Validity> ScalarFn::validity(const Data& data, const ArrayRef& array) {
  if (!array.dtype().is_nullable()) return Validity::non_nullable();
  TN_ASSIGN_OR_RETURN(Expression expr,
                      Expression::try_new(data.scalar_fn, scalar_fn_child_expressions(*ScalarFnArray::from_array(array))));
  TN_ASSIGN_OR_RETURN(Expression valid, validity_expr(expr));
  // The caller's session is not at hand here; the library's default one has
  // every built-in kernel.
  ExecutionCtx ctx(array_library_session());
  TN_ASSIGN_OR_RETURN(ArrayRef bools, execute_validity_expression(valid, array.len(), ctx));
  return Validity::from_array(std::move(bools));
}

}  // namespace tarnel
