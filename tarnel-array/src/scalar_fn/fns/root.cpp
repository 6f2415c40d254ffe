/*
 * Supplies a childless expression node that has an id but no type or value of its own:
 * return_dtype and execute both return errors, so it must be resolved before either is needed.
 */
#include "tarnel/array/scalar_fn/fns/root.hpp"
#include "tarnel/error/unreachable.hpp"

namespace tarnel {

Id RootFn::id() {
  static constinit IdCell cell{"tarnel.root"};
  return Id::intern_static(cell);
}

ChildName RootFn::child_name(const Options&, size_t index) {
  TN_UNREACHABLE("Root expression does not have children, got index {}", index);
}

TarnelResult<DType> RootFn::return_dtype(const Options&, std::span<const DType>) {
  return TarnelError::other("Root expression does not support return_dtype");
}

TarnelResult<ArrayRef> RootFn::execute(const Options&, const ExecutionArgs&, ExecutionCtx&) {
  return TarnelError::other("Root expression is not executable");
}

}  // namespace tarnel
