/*
 * Lets an existing array act as a leaf expression. The array travels in the function's options, so
 * execution ignores its arguments and returns that array, and validity wraps the array's validity
 * in another such leaf.
 */
#include "tarnel/array/scalar_fn/fns/array/array_fn.hpp"

#include "tarnel/array/validity/validity.hpp"

namespace tarnel {

void ArrayFnOptions::fmt_display(std::string& out) const { out += array.encoding_id().as_str(); }

void ArrayFnOptions::fmt_debug(DebugWriter& w) const { w.tuple("FakeEq").field(array).finish(); }

Id ArrayFn::id() {
  static constinit IdCell cell{"tarnel.array"};
  return Id::intern_static(cell);
}

ChildName ArrayFn::child_name(const Options&, size_t) { tarnel_stop("not yet implemented"); }

TarnelResult<ArrayRef> ArrayFn::execute(const Options& o, const ExecutionArgs&, ExecutionCtx&) { return o.array; }

TarnelResult<std::optional<Expression>> ArrayFn::validity(const Options& o, const Expression&) {
  TN_ASSIGN_OR_RETURN(Validity validity, o.array.validity());
  // A validity such as all-valid stores no row count, so the length is supplied from the array.
  return std::optional<Expression>(array_expr(validity.to_array(o.array.len())));
}

Expression array_expr(ArrayRef array) {
  return tarnel_expect(Expression::try_new_leaf(make_scalar_fn<ArrayFn>(ArrayFnOptions{std::move(array)})),
                       "Failed to create expression");
}

}  // namespace tarnel
