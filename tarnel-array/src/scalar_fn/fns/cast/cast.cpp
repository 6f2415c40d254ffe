// "tarnel.cast" and the lazy `ArrayRef::cast`.
#include "tarnel/array/scalar_fn/fns/cast/cast.hpp"

#include <fmt/format.h>

#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/scalar_fn/scalar_fn_array.hpp"
#include "tarnel/array/canonical/canonical.hpp"
#include "tarnel/array/dtype/extension.hpp"
#include "tarnel/array/executor/execution.hpp"
#include "tarnel/array/scalar_fn/fns/cast_opts.hpp"
#include "tarnel/array/scalar_fn/fns/is_null/is_null.hpp"
#include "tarnel/array/scalar_fn/fns/literal/literal.hpp"
#include "tarnel/error/unreachable.hpp"
#include "text_bytes_cast.hpp"

namespace tarnel {

namespace {

std::string display(const DType& dtype) {
  std::string out;
  dtype.fmt_display(out);
  return out;
}

// The kernel the canonical array's encoding registered for a cast parent;
// where none answers, the conversions between canonical forms.
TarnelResult<ArrayRef> cast_canonical(const DType& target, const ArrayRef& input, ExecutionCtx& ctx) {
  TN_ASSIGN_OR_RETURN(ArrayRef parent,
                      ScalarFnArray::try_new_with_len(make_scalar_fn<CastFn>(target), {input}, input.len()));
  TN_ASSIGN_OR_RETURN(std::optional<ArrayRef> cast,
                      KernelSession::lookup_execute_parent(parent, input, 0, ctx.kernels(), ctx));
  if (cast) return std::move(*cast);
  TN_ASSIGN_OR_RETURN(cast, cast_text_bytes(target, input, ctx));
  if (cast) return std::move(*cast);
  return TarnelError::other(fmt::format("No CastKernel to cast canonical array {} from {} to {}",
                                        input.encoding_id().as_str(), display(input.dtype()), display(target)));
}

// A constant whose scalar has no cast of its own (bytes to text, say) is
// cast as the canonical kernels cast one row of it, which stays a constant.
TarnelResult<ArrayRef> cast_constant_canonically(const DType& target, const ArrayRef& input, ExecutionCtx& ctx) {
  const Scalar& value = input.data<Constant>().scalar;
  TN_ASSIGN_OR_RETURN(Canonical row, Canonical::execute(ConstantArray::make(value, 1), ctx));
  TN_ASSIGN_OR_RETURN(ArrayRef cast_row, cast_canonical(target, std::move(row).into_array(), ctx));
  TN_ASSIGN_OR_RETURN(Scalar cast, cast_row.scalar_at(0, ctx));
  return ConstantArray::make(std::move(cast), input.len());
}

}  // namespace

Id CastFn::id() {
  static constinit IdCell cell{"tarnel.cast"};
  return Id::intern_static(cell);
}

ChildName CastFn::child_name(const Options&, size_t index) {
  if (index == 0) return "input";
  TN_UNREACHABLE("Invalid child index {} for Cast expression", index);
}

TarnelResult<ArrayRef> CastFn::execute(const Options& target, const ExecutionArgs& args, ExecutionCtx& ctx) {
  TN_ASSIGN_OR_RETURN(ArrayRef input, args.input(0));
  if (input.is<Constant>()) {
    TN_ASSIGN_OR_RETURN(std::optional<ArrayRef> cast, ConstantArray::cast_reduce(input, target));
    if (cast) return std::move(*cast);
    // A constant the canonical kernels cannot cast either reports the
    // constant's own failure, not the kernel's.
    TarnelResult<ArrayRef> canonical_cast = cast_constant_canonically(target, input, ctx);
    if (canonical_cast.ok()) return canonical_cast;
    return TarnelError::other(fmt::format("No CastReduce to cast constant array from {} to {}",
                                          display(input.dtype()), display(target)));
  }
  const std::optional<Canonical> canonical = Canonical::try_from_array(input);
  if (!canonical) {
    // One step only, so that encodings further down can still answer the cast themselves.
    TN_ASSIGN_OR_RETURN(ArrayRef stepped, std::move(input).execute(ctx));
    return stepped.cast(target);
  }
  if (canonical->kind() == CanonicalKind::Variant) return TarnelError::other("Variant arrays don't support casting");
  if (input.dtype() == target) return input;
  return cast_canonical(target, input, ctx);
}

TarnelResult<std::optional<ReduceNodeRef>> CastFn::reduce(const Options& target, const ReduceNode& node,
                                                          const ReduceCtx&) {
  ReduceNodeRef child = node.child(0);
  TN_ASSIGN_OR_RETURN(DType dtype, child->node_dtype());
  if (dtype == target) return std::optional<ReduceNodeRef>(std::move(child));
  return std::optional<ReduceNodeRef>();
}

void CastFn::fmt_sql(const Options& target, const Expression& expr, std::string& out) {
  out += "cast(";
  expr.child(0).fmt_sql(out);
  out += " as ";
  target.fmt_display(out);
  out += ')';
}

TarnelResult<std::optional<Expression>> CastFn::validity(const Options& target, const Expression& expr) {
  const DType* storage = &target;
  while (storage->is_extension()) storage = &storage->as_extension()->storage_dtype();
  if (!storage->is_null() && storage->nullability() == Nullability::NonNullable) {
    // A row that cannot be converted fails the execution, so every row of the result is valid.
    return std::optional<Expression>(lit(Scalar::boolean(true, Nullability::NonNullable)));
  }
  TN_ASSIGN_OR_RETURN(Expression child_validity, validity_expr(expr.child(0)));
  return std::optional<Expression>(std::move(child_validity));
}

TarnelResult<std::optional<std::vector<uint8_t>>> CastFn::serialize(const Options& target) {
  TN_ASSIGN_OR_RETURN(std::vector<uint8_t> bytes, CastOpts::encode(target));
  return std::optional<std::vector<uint8_t>>(std::move(bytes));
}

TarnelResult<ScalarFnRef> CastFn::deserialize(std::span<const uint8_t> bytes, const TarnelSession& session) {
  TN_ASSIGN_OR_RETURN(DType target, CastOpts::decode(bytes, session));
  return make_scalar_fn<CastFn>(std::move(target));
}

bool cast_preserves_order(const DType& from, const DType& to) {
  if (from.eq_ignore_nullability(to)) return true;
  // Out-of-range values fail the cast, and rounding and truncation never reorder.
  auto numeric = [](const DType& d) { return d.is_primitive() || d.is_decimal(); };
  return numeric(from) && numeric(to);
}

bool ptype_widens_exactly(PType from, PType to) {
  if (!ptype_is_int(from) || !ptype_is_int(to) || ptype_byte_width(to) <= ptype_byte_width(from)) return false;
  return ptype_is_unsigned_int(from) || !ptype_is_unsigned_int(to);
}

bool cast_never_fails(const DType& from, const DType& to) {
  if (from.is_nullable() && !to.is_nullable()) return false;
  if (from.eq_ignore_nullability(to)) return true;
  if (from.is_decimal() && to.is_decimal()) {
    // As many digits or more on either side of the point: every value is held exactly.
    const DecimalDType a = from.as_decimal();
    const DecimalDType b = to.as_decimal();
    return b.scale() >= a.scale() && b.precision() - b.scale() >= a.precision() - a.scale();
  }
  if (!from.is_primitive() || !to.is_primitive()) return false;
  const PType a = from.as_ptype();
  const PType b = to.as_ptype();
  return a == b || ptype_widens_exactly(a, b) || (a == PType::F32 && b == PType::F64);
}

Expression cast(Expression child, DType target) {
  return tarnel_expect(Expression::try_new_unary(make_scalar_fn<CastFn>(std::move(target)), std::move(child)),
                       "Failed to create Cast expression");
}

TarnelResult<ArrayRef> ArrayRef::cast(const DType& target) const {
  if (dtype() == target) return *this;
  TN_ASSIGN_OR_RETURN(ArrayRef lazy, ScalarFnArray::try_new_with_len(make_scalar_fn<CastFn>(target), {*this}, len()));
  return lazy.optimized();
}

}  // namespace tarnel
