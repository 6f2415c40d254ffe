#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/scalar_fn/scalar_fn_array.hpp"
#include "tarnel/array/expr/expression.hpp"
#include "tarnel/array/scalar_fn/fns/literal/literal.hpp"

namespace tarnel {

TarnelResult<ArrayRef> Expression::evaluate(const ArrayRef& scope) const {
  if (is_root(*this)) return scope;
  // A literal is its value on every row of the scope, so constant shortcuts see it.
  if (const Scalar* value = literal_value(*this)) return ConstantArray::make(*value, scope.len());
  std::vector<ArrayRef> children;
  children.reserve(nchildren());
  for (const Expression& child : this->children()) {
    TN_ASSIGN_OR_RETURN(ArrayRef evaluated, child.evaluate(scope));
    children.push_back(std::move(evaluated));
  }
  TN_ASSIGN_OR_RETURN(ArrayRef lazy, ScalarFnArray::try_new_with_len(function_, std::move(children), scope.len()));
  return lazy.optimized();
}

}  // namespace tarnel
