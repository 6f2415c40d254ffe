// A non-canonical input is stepped once and wrapped again, so that every
// encoding on the way gets its fill-null rules and kernels tried before the
// values reach a canonical form.
#include "tarnel/array/scalar_fn/fns/fill_null/fill_null.hpp"
#include "tarnel/array/dtype/extension.hpp"

#include "tarnel/array/arrays/bool/bool_fill_null.hpp"
#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/decimal/decimal_fill_null.hpp"
#include "tarnel/array/arrays/primitive/primitive_fill_null.hpp"
#include "tarnel/array/arrays/scalar_fn/scalar_fn_array.hpp"
#include "tarnel/array/scalar_fn/fns/zip/cast_to.hpp"
#include "tarnel/array/scalar_fn/fns/is_null/is_null.hpp"
#include "tarnel/array/scalar_fn/fns/literal/literal.hpp"
#include "tarnel/array/validity/validity.hpp"
#include "tarnel/buffer/bit_ops.hpp"
#include "tarnel/error/unreachable.hpp"

namespace tarnel {

namespace {

TarnelError null_fill_error() { return TarnelError::other("fill_null requires a non-null fill value"); }

// Turns a kernel's empty answer into an error, because fill_null_canonical has nothing further to
// try after its kernels. The kind serves only the message.
TarnelResult<ArrayRef> required(TarnelResult<std::optional<ArrayRef>> answer, std::string_view kind) {
  TN_ASSIGN_OR_RETURN(std::optional<ArrayRef> array, std::move(answer));
  if (!array) return TarnelError::other(fmt::format("FillNullKernel for {} returned None", kind));
  return std::move(*array);
}

}  // namespace

Id FillNullFn::id() {
  static constinit IdCell cell{"tarnel.fill_null"};
  return Id::intern_static(cell);
}

ChildName FillNullFn::child_name(const Options&, size_t index) {
  if (index == 0) return "input";
  if (index == 1) return "fill_value";
  TN_UNREACHABLE("Invalid child index {} for FillNull expression", index);
}

TarnelResult<DType> FillNullFn::return_dtype(const Options&, std::span<const DType> args) {
  TN_ASSERT(args.size() >= 2, "fill_null takes an input and a fill value type");
  const DType& input = args[0];
  const DType& fill = args[1];
  if (!input.eq_ignore_nullability(fill)) {
    return TarnelError::other(fmt::format(
        "fill_null requires input and fill value to have the same base type, got {} and {}", input, fill));
  }
  // The base type comes from the input and the nullability from the fill. A nullable i32 column
  // filled with a non-nullable i32 becomes non-nullable, whereas a fill of nullable type keeps the
  // result nullable even though its value is not null.
  return input.with_nullability(fill.nullability());
}

TarnelResult<ArrayRef> FillNullFn::execute(const Options&, const ExecutionArgs& args, ExecutionCtx& ctx) {
  TN_ASSIGN_OR_RETURN(ArrayRef input, args.input(0));
  TN_ASSIGN_OR_RETURN(ArrayRef fill_array, args.input(1));
  std::optional<Scalar> fill = as_constant(fill_array);
  if (!fill) return TarnelError::other("fill_null fill_value must be a constant/scalar");
  // Checked before the input is looked at, so a null fill is refused even when the input has no
  // null to replace.
  if (fill->is_null()) return null_fill_error();
  // A constant input needs one decision for all its rows, so it is settled before any step towards
  // a canonical form.
  if (std::optional<Scalar> value = as_constant(input)) return fill_null_constant(input, *value, *fill);
  std::optional<Canonical> canonical = Canonical::try_from_array(input);
  if (!canonical) {
    TN_ASSIGN_OR_RETURN(ArrayRef stepped, std::move(input).execute(ctx));
    return fill_null_array(std::move(stepped), std::move(*fill), &ctx.session());
  }
  return fill_null_canonical(*canonical, *fill, ctx);
}

TarnelResult<std::optional<Expression>> FillNullFn::simplify(const Options&, const Expression& expr,
                                                             const SimplifyCtx& ctx) {
  TN_ASSIGN_OR_RETURN(DType input, ctx.return_dtype(expr.child(0)));
  // An empty answer keeps the expression. Only an input type that rules out nulls lets the child
  // stand in for the whole call.
  if (input.is_null() || input.is_nullable()) return std::optional<Expression>();
  return std::optional<Expression>(expr.child(0));
}

TarnelResult<std::optional<Expression>> FillNullFn::validity(const Options&, const Expression& expr) {
  // Null rows take the fill and the others were valid already, so the fill's validity alone
  // describes the result.
  TN_ASSIGN_OR_RETURN(Expression fill, validity_expr(expr.child(1)));
  return std::optional<Expression>(std::move(fill));
}

Expression fill_null(Expression input, Expression fill_value) {
  return tarnel_expect(
      Expression::try_new_binary(make_scalar_fn<FillNullFn>(), std::move(input), std::move(fill_value)),
      "Failed to create expression");
}

TarnelResult<ArrayRef> fill_null_array(ArrayRef input, Scalar fill, const TarnelSession* session) {
  // A column that cannot hold nulls has none to fill: only its type follows the fill value's.
  const DType& stored = input.dtype().is_extension() ? input.dtype().as_extension()->storage_dtype() : input.dtype();
  if (!stored.is_nullable() && !stored.is_null()) return input.cast(fill.dtype());
  // The length is read before input is moved into the argument list below, and both the constant
  // and the lazy array need it.
  const uint64_t len = input.len();
  ArrayRef fill_array = ConstantArray::make(std::move(fill), len);
  TN_ASSIGN_OR_RETURN(ArrayRef lazy, ScalarFnArray::try_new_with_len(make_scalar_fn<FillNullFn>(),
                                                                     {std::move(input), std::move(fill_array)}, len));
  return lazy.optimized(session);
}

// Settles the cases that need no look at single rows. An empty answer means the validity is held
// as an array and a kernel has to merge values. Four rows that are all invalid with a fill of 7
// give a constant 7 of length 4; four rows with a validity array give nothing here.
TarnelResult<std::optional<ArrayRef>> fill_null_precondition(const ArrayRef& input, const Scalar& fill) {
  if (fill.is_null()) return null_fill_error();
  if (!input.dtype().is_nullable()) {
    TN_ASSIGN_OR_RETURN(ArrayRef cast, cast_to(input, fill.dtype()));
    return std::optional<ArrayRef>(std::move(cast));
  }
  TN_ASSIGN_OR_RETURN(Validity validity, input.validity());
  switch (validity.kind()) {
    // The type allows nulls but no row is null, so a cast to the fill's type is enough, and it
    // also brings the nullability into line with the fill.
    case Validity::Kind::NonNullable:
    case Validity::Kind::AllValid: {
      TN_ASSIGN_OR_RETURN(ArrayRef cast, cast_to(input, fill.dtype()));
      return std::optional<ArrayRef>(std::move(cast));
    }
    case Validity::Kind::AllInvalid: return std::optional<ArrayRef>(ConstantArray::make(fill, input.len()));
    // The bits are not inspected, so an array that happens to mark every row valid still goes on
    // to a kernel.
    case Validity::Kind::Array: break;
  }
  return std::optional<ArrayRef>();
}

TarnelResult<ArrayRef> fill_null_canonical(const Canonical& input, const Scalar& fill, ExecutionCtx& ctx) {
  TN_ASSIGN_OR_RETURN(std::optional<ArrayRef> early, fill_null_precondition(input.array(), fill));
  // The early answer may be a constant or a cast, so it is executed before it is returned.
  if (early) return std::move(*early).execute(ctx);
  switch (input.kind()) {
    case CanonicalKind::Bool: return required(bool_fill_null(input.array(), fill, ctx), "BoolArray");
    case CanonicalKind::Primitive:
      // The dereference relies on the kind just switched on: a canonical of kind Primitive holds a
      // primitive array.
      return required(primitive_fill_null(*PrimitiveArray::from_array(input.array()), fill, ctx), "PrimitiveArray");
    case CanonicalKind::Decimal: return required(decimal_fill_null(input.array(), fill, ctx), "DecimalArray");
    // Other kinds, text for one, fail only when their validity is an array; the precondition has
    // already answered the remaining cases.
    default: break;
  }
  return TarnelError::other(
      fmt::format("No FillNullKernel for canonical array {}", input.array().encoding_id().as_str()));
}

// Names the types that have a case in the switch of fill_null_canonical. The two must change
// together when a kernel is added or removed.
bool fill_null_has_kernel(const DType& dtype) { return dtype.is_boolean() || dtype.is_primitive() || dtype.is_decimal(); }

// The fill is not tested for null here; execute does that before calling. With a non-nullable fill
// of 0, three rows of a nullable constant 5 become a non-nullable constant 5 of length 3, and
// three null rows become a constant 0.
TarnelResult<ArrayRef> fill_null_constant(const ArrayRef& input, const Scalar& value, const Scalar& fill) {
  if (value.is_null()) return ConstantArray::make(fill, input.len());
  // The cast matters even when the value stays the same, as it gives the result the fill's type
  // and nullability.
  TN_ASSIGN_OR_RETURN(Scalar cast, value.cast(fill.dtype()));
  return ConstantArray::make(std::move(cast), input.len());
}

}  // namespace tarnel
