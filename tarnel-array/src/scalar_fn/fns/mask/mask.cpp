/*
 * Nulls out the rows of an input where a non-nullable boolean mask is false and passes the others
 * through. Arrays enter through mask_array, which builds a lazy node and optimizes it; a child
 * encoding can absorb the mask through reduce_mask_parent, and a node that stays lazy is computed
 * by execute. Expressions enter through mask_expr, with simplify folding literal masks and
 * validity describing which rows survive.
 */
#include "tarnel/array/scalar_fn/fns/mask/mask.hpp"

#include "tarnel/array/executor/execute.hpp"

#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/extension/extension.hpp"
#include "tarnel/array/arrays/masked/masked.hpp"
#include "tarnel/array/arrays/scalar_fn/scalar_fn_array.hpp"
#include "tarnel/array/canonical/canonical.hpp"
#include "tarnel/array/scalar/bool_scalar.hpp"
#include "tarnel/array/scalar_fn/fns/binary/binary.hpp"
#include "tarnel/array/scalar_fn/fns/is_null/is_null.hpp"
#include "tarnel/array/scalar_fn/fns/literal/literal.hpp"
#include "tarnel/array/scalar_fn/fns/zip/cast_to.hpp"
#include "tarnel/array/validity/validity.hpp"
#include "tarnel/error/unreachable.hpp"

namespace tarnel {

namespace {

// The caller must pass an already nullable type; a non-nullable one stops the program instead of
// returning an error.
ArrayRef null_constant(const DType& nullable, uint64_t len) {
  if (!nullable.is_nullable()) tarnel_stop(fmt::format("Cannot create null scalar with non-nullable dtype {}", nullable));
  return ConstantArray::make(Scalar::null(nullable), len);
}

}  // namespace

Id MaskFn::id() {
  static constinit IdCell cell{"tarnel.mask"};
  return Id::intern_static(cell);
}

ChildName MaskFn::child_name(const Options&, size_t index) {
  if (index == 0) return "input";
  if (index == 1) return "mask";
  TN_UNREACHABLE("Invalid child index {} for Mask expression", index);
}

// The result is nullable even for a non-nullable input, because a false mask row turns into null.
// A nullable mask is rejected so that each row is plainly kept or dropped.
TarnelResult<DType> MaskFn::return_dtype(const Options&, std::span<const DType> args) {
  TN_ASSERT(args.size() >= 2, "mask takes an input and a mask type");
  if (args[1] != DType::boolean(Nullability::NonNullable)) {
    return TarnelError::other(
        fmt::format("The mask argument to 'mask' must be a non-nullable boolean array, got {}", args[1]));
  }
  return args[0].as_nullable();
}

TarnelResult<ArrayRef> MaskFn::execute(const Options&, const ExecutionArgs& args, ExecutionCtx& ctx) {
  TN_ASSIGN_OR_RETURN(ArrayRef input, args.input(0));
  TN_ASSIGN_OR_RETURN(ArrayRef mask, args.input(1));
  const uint64_t n = input.len();
  const DType result = input.dtype().as_nullable();
  // A constant mask settles all rows without computing the input. True still casts, so that the
  // array carries the nullable type return_dtype promised.
  if (std::optional<Scalar> keep = as_constant(mask)) {
    const std::optional<bool> value = keep->as_bool().value();
    if (value.value_or(false)) return cast_to(input, result, &ctx.session());
    return null_constant(result, n);
  }
  // Executed until columnar first: an input that is null on every row stays a constant.
  TN_ASSIGN_OR_RETURN(input, execute_until_columnar(std::move(input), ctx));
  if (std::optional<Scalar> value = as_constant(input); value && value->is_null()) return null_constant(result, n);
  TN_ASSIGN_OR_RETURN(Canonical canonical, Canonical::execute(std::move(input), ctx));
  // An extension is masked through its storage lazily, as its parent rule does.
  if (canonical.kind() == CanonicalKind::Extension) return ExtensionArray::from_array(canonical.array())->mask(mask);
  // The mask is read as a validity, true meaning valid, and combined with the input's own. Input
  // validity [1, 1, 0] with mask [1, 0, 1] leaves [1, 0, 0].
  TN_ASSIGN_OR_RETURN(Canonical masked,
                      canonical_and_validity(std::move(canonical), Validity::from_array(std::move(mask)), ctx));
  return std::move(masked).into_array();
}

// Only a literal mask can be folded; an empty optional means the expression stays as it is. The
// input type is looked up just for a false mask, where the null literal needs it.
TarnelResult<std::optional<Expression>> MaskFn::simplify(const Options&, const Expression& expr,
                                                         const SimplifyCtx& ctx) {
  const Scalar* keep = literal_value(expr.child(1));
  if (keep == nullptr) return std::optional<Expression>();
  const std::optional<bool> value = keep->as_bool().value();
  if (!value) tarnel_stop("Mask must be non-nullable");
  if (*value) return std::optional<Expression>(expr.child(0));
  TN_ASSIGN_OR_RETURN(DType input, ctx.return_dtype(expr.child(0)));
  return std::optional<Expression>(lit(Scalar::null(input.as_nullable())));
}

// A row is valid when the input is valid there and the mask is true, so the mask expression itself
// serves as the second operand.
TarnelResult<std::optional<Expression>> MaskFn::validity(const Options&, const Expression& expr) {
  TN_ASSIGN_OR_RETURN(Expression input, validity_expr(expr.child(0)));
  return std::optional<Expression>(and_expr(std::move(input), expr.child(1)));
}

Expression mask_expr(Expression input, Expression mask) {
  return tarnel_expect(Expression::try_new_binary(make_scalar_fn<MaskFn>(), std::move(input), std::move(mask)),
                       "Failed to create expression");
}

TarnelResult<ArrayRef> ScalarFnArray::new_mask(uint64_t len, std::array<ArrayRef, 2> children) {
  return try_new_typed(make_scalar_fn<MaskFn>(), {std::move(children[0]), std::move(children[1])}, len);
}

TarnelResult<ArrayRef> mask_array(ArrayRef input, ArrayRef mask, const TarnelSession* session) {
  // The length is read first because the input is moved into the lazy node on the next statement.
  const uint64_t len = input.len();
  TN_ASSIGN_OR_RETURN(ArrayRef lazy, ScalarFnArray::new_mask(len, {std::move(input), std::move(mask)}));
  return lazy.optimized(session);
}

// Yields the mask only if the parent is a lazy mask node, the asking child is its input (slot 0,
// not the mask in slot 1) and the mask is already a Bool array. In other cases it returns empty,
// so no fold happens.
TarnelResult<std::optional<ArrayRef>> mask_parent_argument(const ArrayRef& parent, size_t slot) {
  if (slot != 0 || !parent.is<ScalarFn>() || parent.encoding_id() != MaskFn::id()) return std::optional<ArrayRef>();
  const std::vector<ArrayRef> args = ScalarFnArray::from_array(parent)->children();
  if (args.size() < 2) return TarnelError::other("Mask expression must have 2 children");
  if (!args[1].is<Bool>()) return std::optional<ArrayRef>();
  return std::optional<ArrayRef>(args[1]);
}

// Shared wrapper for child encodings: fold receives the child and a Bool mask and does not have to
// inspect the parent. Empty means the rule did not apply, while a failing fold is passed on as an
// error.
TarnelResult<std::optional<ArrayRef>> reduce_mask_parent(const ArrayRef& child, const ArrayRef& parent, size_t slot,
                                                         MaskFold fold) {
  TN_ASSIGN_OR_RETURN(std::optional<ArrayRef> mask, mask_parent_argument(parent, slot));
  if (!mask) return mask;
  TN_ASSIGN_OR_RETURN(ArrayRef masked, fold(child, *mask));
  return std::optional<ArrayRef>(std::move(masked));
}

}  // namespace tarnel
