// is_null / is_not_null read only the child's validity: a constant by its
// scalar, NonNullable and AllValid as "no null", AllInvalid as "all null",
// and a validity array by its bits (negated for is_null).
#include "tarnel/array/scalar_fn/fns/is_null/is_null.hpp"

#include "tarnel/array/arrays/scalar_fn/scalar_fn_validity.hpp"
#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/canonical/canonical.hpp"
#include "tarnel/array/scalar_fn/fns/not/not.hpp"
#include "tarnel/array/validity/validity.hpp"
#include "tarnel/error/unreachable.hpp"

namespace tarnel {

namespace {

TarnelResult<DType> one_arg_bool(std::string_view name, std::span<const DType> args) {
  if (args.size() != 1) return TarnelError::other(fmt::format("{} expects 1 argument type, got {}", name, args.size()));
  return DType::boolean(Nullability::NonNullable);
}

// The child's validity with the context at hand. Some arrays can name their
// validity only as the lazy is_not_null of themselves (a filter of a function
// array is one); handing that back would ask the executor to run this very
// test again, for ever. Their values are computed instead, and their nulls read.
TarnelResult<Validity> concrete_validity(const ArrayRef& child, ExecutionCtx& ctx) {
  TN_ASSIGN_OR_RETURN(Validity validity, validity_with(child, ctx));
  if (!validity.is_array()) return validity;
  std::optional<ScalarFnArray> lazy = ScalarFnArray::from_array(validity.array());
  if (!lazy || !lazy->scalar_fn().is<IsNotNullFn>()) return validity;
  TN_ASSIGN_OR_RETURN(Canonical values, Canonical::execute(lazy->children().front(), ctx));
  return std::move(values).into_array().validity();
}

// Rows where the child is null (`nulls`) or valid (!`nulls`).
TarnelResult<ArrayRef> null_test(const ExecutionArgs& args, bool nulls, ExecutionCtx& ctx) {
  TN_ASSIGN_OR_RETURN(ArrayRef child, args.input(0));
  const uint64_t rows = args.row_count();
  if (std::optional<Scalar> constant = as_constant(child)) {
    return ConstantArray::new_bool(constant->is_null() == nulls, rows);
  }
  TN_ASSIGN_OR_RETURN(Validity validity, concrete_validity(child, ctx));
  switch (validity.kind()) {
    case Validity::Kind::NonNullable:
    case Validity::Kind::AllValid: return ConstantArray::new_bool(!nulls, rows);
    case Validity::Kind::AllInvalid: return ConstantArray::new_bool(nulls, rows);
    case Validity::Kind::Array: break;
  }
  if (!nulls) return validity.array();
  // Left lazy, so that the validity's own encoding can answer the negation.
  return not_array(validity.array());
}

void fmt_call(std::string_view name, const Expression& expr, std::string& out) {
  out += name;
  out += '(';
  expr.child(0).fmt_sql(out);
  out += ')';
}

}  // namespace

Id IsNullFn::id() {
  static constinit IdCell cell{"tarnel.is_null"};
  return Id::intern_static(cell);
}

ChildName IsNullFn::child_name(const Options&, size_t index) {
  if (index == 0) return "input";
  TN_UNREACHABLE("Invalid child index {} for IsNull expression", index);
}

TarnelResult<DType> IsNullFn::return_dtype(const Options&, std::span<const DType> args) {
  return one_arg_bool("is_null", args);
}

TarnelResult<ArrayRef> IsNullFn::execute(const Options&, const ExecutionArgs& args, ExecutionCtx& ctx) {
  return null_test(args, true, ctx);
}

Id IsNotNullFn::id() {
  static constinit IdCell cell{"tarnel.is_not_null"};
  return Id::intern_static(cell);
}

ChildName IsNotNullFn::child_name(const Options&, size_t index) {
  if (index == 0) return "input";
  TN_UNREACHABLE("Invalid child index {} for IsNotNull expression", index);
}

TarnelResult<DType> IsNotNullFn::return_dtype(const Options&, std::span<const DType> args) {
  return one_arg_bool("is_not_null", args);
}

TarnelResult<ArrayRef> IsNotNullFn::execute(const Options&, const ExecutionArgs& args, ExecutionCtx& ctx) {
  return null_test(args, false, ctx);
}

void IsNotNullFn::fmt_sql(const Options&, const Expression& expr, std::string& out) {
  fmt_call("is_not_null", expr, out);
}

Expression is_null(Expression child) {
  return tarnel_expect(Expression::try_new_unary(make_scalar_fn<IsNullFn>(), std::move(child)),
                       "Failed to create expression");
}

Expression is_not_null(Expression child) {
  return tarnel_expect(Expression::try_new_unary(make_scalar_fn<IsNotNullFn>(), std::move(child)),
                       "Failed to create expression");
}

TarnelResult<Expression> validity_expr(const Expression& expr) {
  TN_ASSIGN_OR_RETURN(std::optional<Expression> own, expr.scalar_fn().validity(expr));
  if (own) return std::move(*own);
  return is_not_null(expr);
}

}  // namespace tarnel
