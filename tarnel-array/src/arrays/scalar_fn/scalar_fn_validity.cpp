// The validity of a lazy function array comes from the function's validity
// expression over its children, so that only what decides nulls is computed:
// the validity of a comparison is the conjunction of its inputs' validities,
// never the comparison itself. Read without a context (the validity
// operation) nothing is computed: it is the lazy is_not_null of the array.
#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/scalar_fn/scalar_fn_validity.hpp"
#include "tarnel/array/scalar_fn/execution_args.hpp"
#include "tarnel/array/scalar_fn/fns/array/array_fn.hpp"
#include "tarnel/array/scalar_fn/fns/is_null/is_null.hpp"
#include "tarnel/array/scalar_fn/fns/literal/literal.hpp"
#include "tarnel/array/scalar_fn/fns/root.hpp"
#include "tarnel/array/validity/validity.hpp"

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

TarnelResult<Validity> ScalarFn::validity(const Data&, const ArrayRef& array) {
  if (!array.dtype().is_nullable()) return Validity::non_nullable();
  // is_not_null computes it through `validity_with` when executed.
  TN_ASSIGN_OR_RETURN(ArrayRef valid, ScalarFnArray::try_new(make_scalar_fn<IsNotNullFn>(), {array}));
  return Validity::from_array(std::move(valid));
}

TarnelResult<Validity> scalar_fn_validity(const ScalarFnArray& array, ExecutionCtx& ctx) {
  if (!array.array().dtype().is_nullable()) return Validity::non_nullable();
  TN_ASSIGN_OR_RETURN(Expression expr, Expression::try_new(array.scalar_fn(), scalar_fn_child_expressions(array)));
  TN_ASSIGN_OR_RETURN(Expression valid, validity_expr(expr));
  TN_ASSIGN_OR_RETURN(ArrayRef bools, execute_validity_expression(valid, array.array().len(), ctx));
  return Validity::from_array(std::move(bools));
}

TarnelResult<Validity> validity_with(const ArrayRef& array, ExecutionCtx& ctx) {
  if (std::optional<ScalarFnArray> function = ScalarFnArray::from_array(array)) return scalar_fn_validity(*function, ctx);
  return array.validity();
}

}  // namespace tarnel
