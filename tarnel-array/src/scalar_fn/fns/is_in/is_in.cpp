/*
 * Two boolean functions over a shared ValueSet: one tells whether a row's value is a member, the
 * other whether no member lies within a row's low and high bounds. Both check their argument types
 * against the set, bring the inputs to canonical form, let the set compute the bits and then
 * attach a validity built from the inputs' nulls. Membership follows SQL's three-valued logic, so
 * a miss in a set with a null is null and not false. The range test takes no account of the set's
 * null.
 */
#include "tarnel/array/scalar_fn/fns/is_in/is_in.hpp"

#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/executor/execute.hpp"
#include "tarnel/array/executor/execution.hpp"
#include "tarnel/array/scalar_fn/fns/binary/binary.hpp"
#include "tarnel/array/validity/validity.hpp"
#include "tarnel/error/unreachable.hpp"
#include "tarnel/mask/mask.hpp"

namespace tarnel {

namespace {

// Nullability is left out of the comparison because a set's type is kept non-nullable, with its
// null as a separate flag.
TarnelResult<void> check_type(const ValueSet& set, const DType& dtype) {
  if (dtype.eq_ignore_nullability(set.dtype())) return ok();
  return TarnelError::other(fmt::format("Element type {} of set does not match search value {}", set.dtype(), dtype));
}

// The rows valid in every one of `arrays`.
TarnelResult<Mask> valid_rows(std::initializer_list<const ArrayRef*> arrays, uint64_t len, ExecutionCtx& ctx) {
  Mask valid = Mask::new_true(len);
  for (const ArrayRef* array : arrays) {
    TN_ASSIGN_OR_RETURN(Validity validity, array->validity());
    TN_ASSIGN_OR_RETURN(Mask rows, validity.to_logical(len, ctx));
    // A row stays valid only if each array has it valid: 1, 1, 0 and 0, 1, 1 leave 0, 1, 0.
    valid = std::move(valid) & rows;
  }
  return valid;
}

}  // namespace

// Members appear only as a count, so different sets can print alike here; fmt_sql lists them.
void IsInOptions::fmt_debug(DebugWriter& w) const {
  w.record("IsInOptions")
      .field("dtype", set->dtype())
      .field_with("members", [&](DebugWriter& v) { v.write_integer(set->len()); })
      .field_with("null", [&](DebugWriter& v) { v.write_bool(set->has_null()); })
      .finish();
}

Id IsInFn::id() {
  static constinit IdCell cell{"tarnel.is_in"};
  return Id::intern_static(cell);
}

ChildName IsInFn::child_name(const Options&, size_t index) {
  if (index == 0) return "input";
  TN_UNREACHABLE("Invalid child index {} for IsIn expression", index);
}

TarnelResult<DType> IsInFn::return_dtype(const Options& o, std::span<const DType> args) {
  TN_ASSERT(!args.empty(), "is_in takes one argument type");
  TN_TRY(check_type(*o.set, args[0]));
  // A null in the set makes the result nullable even for a non-nullable input, since misses become
  // null. execute derives its nullability by the same rule, and the two must stay in step.
  return DType::boolean(nullability_of(args[0].is_nullable() || o.set->has_null()));
}

TarnelResult<ArrayRef> IsInFn::execute(const Options& o, const ExecutionArgs& args, ExecutionCtx& ctx) {
  TN_ASSIGN_OR_RETURN(ArrayRef input, args.input(0));
  const uint64_t rows = args.row_count();
  TN_TRY(check_type(*o.set, input.dtype()));
  // Done once up front, because both the lookup and the validity below read the input.
  TN_ASSIGN_OR_RETURN(input, execute_until_canonical(std::move(input), ctx));
  const Nullability n = nullability_of(input.dtype().is_nullable() || o.set->has_null());
  // Null rows get a bit too, from whatever value lies under them; the validity is what hides it.
  TN_ASSIGN_OR_RETURN(BitBuffer members, o.set->contains(input, ctx));
  TN_ASSIGN_OR_RETURN(Mask valid, valid_rows({&input}, rows, ctx));
  // A value missing from a list that held a null compares unknown with it.
  if (o.set->has_null()) valid = std::move(valid) & Mask::from_buffer(members);
  // With the set (1, null) and input 1, 2, null, the rows come out true, null, null: 2 misses and
  // 1 hits. The bits are moved only now, after the mask above has read them.
  TN_ASSIGN_OR_RETURN(BoolArray result, BoolArray::try_new(std::move(members), Validity::from_mask(std::move(valid), n)));
  return std::move(result).into_array();
}

void IsInFn::fmt_sql(const Options& o, const Expression& expr, std::string& out) {
  expr.child(0).fmt_sql(out);
  out += " IN ";
  o.set->fmt_display(out);
}

// With a null in the set, a row's validity depends on whether it matched, which the arguments
// alone cannot tell, so no expression is offered. Otherwise a row is null just where its argument
// is.
TarnelResult<std::optional<Expression>> IsInFn::validity(const Options& o, const Expression& expr) {
  if (o.set->has_null()) return std::optional<Expression>();
  return arguments_validity(expr);
}

Id NoMemberBetweenFn::id() {
  static constinit IdCell cell{"tarnel.is_in.none_between"};
  return Id::intern_static(cell);
}

ChildName NoMemberBetweenFn::child_name(const Options&, size_t index) {
  if (index == 0) return "low";
  if (index == 1) return "high";
  TN_UNREACHABLE("Invalid child index {} for NoMemberBetween expression", index);
}

// Only the bounds decide nullability here, unlike in IsInFn.
TarnelResult<DType> NoMemberBetweenFn::return_dtype(const Options& o, std::span<const DType> args) {
  TN_ASSERT(args.size() >= 2, "none_between takes two argument types");
  TN_TRY(check_type(*o.set, args[0]));
  TN_TRY(check_type(*o.set, args[1]));
  return DType::boolean(nullability_of(args[0].is_nullable() || args[1].is_nullable()));
}

TarnelResult<ArrayRef> NoMemberBetweenFn::execute(const Options& o, const ExecutionArgs& args, ExecutionCtx& ctx) {
  TN_ASSIGN_OR_RETURN(ArrayRef low, args.input(0));
  TN_ASSIGN_OR_RETURN(ArrayRef high, args.input(1));
  const uint64_t rows = args.row_count();
  TN_TRY(check_type(*o.set, low.dtype()));
  TN_TRY(check_type(*o.set, high.dtype()));
  TN_ASSIGN_OR_RETURN(low, execute_until_canonical(std::move(low), ctx));
  TN_ASSIGN_OR_RETURN(high, execute_until_canonical(std::move(high), ctx));
  const Nullability n = nullability_of(low.dtype().is_nullable() || high.dtype().is_nullable());
  // Both bounds are inclusive: for the set (3, 8), 4 to 7 gives true and 4 to 8 gives false. A
  // reversed range such as 5 to 2 holds no member and gives true, as does any range over an empty
  // set.
  TN_ASSIGN_OR_RETURN(BitBuffer none, o.set->none_between(low, high, ctx));
  // A null in either bound makes the row null, even if the other bound alone would settle the
  // answer.
  TN_ASSIGN_OR_RETURN(Mask valid, valid_rows({&low, &high}, rows, ctx));
  TN_ASSIGN_OR_RETURN(BoolArray result, BoolArray::try_new(std::move(none), Validity::from_mask(std::move(valid), n)));
  return std::move(result).into_array();
}

Expression is_in_expr(Expression input, std::shared_ptr<const ValueSet> set) {
  return tarnel_expect(Expression::try_new_unary(make_scalar_fn<IsInFn>(IsInOptions{std::move(set)}), std::move(input)),
                       "Failed to create expression");
}

// The order of low and high matters: execute reads them back by position, as inputs 0 and 1.
Expression no_member_between_expr(Expression low, Expression high, std::shared_ptr<const ValueSet> set) {
  return tarnel_expect(Expression::try_new_binary(make_scalar_fn<NoMemberBetweenFn>(IsInOptions{std::move(set)}),
                                                  std::move(low), std::move(high)),
                       "Failed to create expression");
}

}  // namespace tarnel
