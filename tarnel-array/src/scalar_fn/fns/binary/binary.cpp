/*
 * Implements the two-operand scalar function behind comparisons, And/Or and arithmetic, with the
 * operator carried in the options. Planning goes through return_dtype and coerce_args, then
 * simplify and simplify_untyped, which rewrite an expression without touching arrays. Execution
 * fetches both inputs and hands them to the comparison, boolean or numeric code according to the
 * operator's group. The free functions at the end build expressions and lazy arrays on the same
 * function object, and the rewrites here use them too.
 */
#include "tarnel/array/scalar_fn/fns/binary/binary.hpp"

#include <fmt/format.h>

#include "tarnel/array/arrays/scalar_fn/scalar_fn_array.hpp"
#include "tarnel/array/scalar_fn/fns/binary/arithmetic.hpp"
#include "tarnel/array/scalar_fn/fns/binary/boolean.hpp"
#include "tarnel/array/scalar_fn/fns/binary/compare.hpp"
#include "tarnel/array/scalar_fn/fns/binary/compare_operator.hpp"
#include "tarnel/array/scalar_fn/fns/case_when/case_when.hpp"
#include "tarnel/array/scalar_fn/fns/is_null/is_null.hpp"
#include "tarnel/array/scalar_fn/fns/literal/literal.hpp"
#include "tarnel/error/unreachable.hpp"

namespace tarnel {

namespace {

bool nullable(const DType& dtype) { return dtype.is_nullable(); }

// Null is kept apart from Other because a null literal is known, yet neither decides And/Or nor is
// neutral to it.
enum class LitClass : uint8_t { True, False, Null, Other };

// A literal of dtype Bool by its value; anything else is Other.
LitClass classify(const Expression& expr) {
  const Scalar* value = literal_value(expr);
  if (value == nullptr || !value->dtype().is_boolean()) return LitClass::Other;
  const std::optional<BoolScalar> b = value->as_bool_opt();
  if (!b) return LitClass::Other;
  // Null has to be ruled out first, since the next line dereferences the value.
  if (b->is_null()) return LitClass::Null;
  return *b->value() ? LitClass::True : LitClass::False;
}

std::optional<Expression> some(Expression e) { return std::optional<Expression>(std::move(e)); }

// Two valid literals of one type compared: the literal of the answer.
std::optional<Expression> compare_literals(Operator op, const Expression& expr) {
  const std::optional<std::partial_ordering> order = valid_literal_order(expr.child(0), expr.child(1));
  if (!order) return std::nullopt;
  // Reduces the ordering to the sign compare_holds takes: literals 3 and 5 order as less, giving
  // -1, and equal ones give 0.
  const int sign = *order < 0 ? -1 : (*order > 0 ? 1 : 0);
  return some(lit(Scalar::boolean(compare_holds(to_compare_operator(op), sign), Nullability::NonNullable)));
}

}  // namespace

Id BinaryFn::id() {
  static constinit IdCell cell{"tarnel.binary"};
  return Id::intern_static(cell);
}

ChildName BinaryFn::child_name(const Options&, size_t index) {
  if (index == 0) return "lhs";
  if (index == 1) return "rhs";
  TN_UNREACHABLE("Binary has only two children");
}

// The result is nullable as soon as one operand is, for all three operator groups: i32 plus
// nullable i32 gives nullable i32.
TarnelResult<DType> BinaryFn::return_dtype(const Options& o, std::span<const DType> args) {
  if (args.size() != 2) {
    return TarnelError::other(fmt::format("Binary expects 2 argument types, got {}", args.size()));
  }
  const DType& lhs = args[0];
  const DType& rhs = args[1];
  const Nullability n = nullable(lhs) || nullable(rhs) ? Nullability::Nullable : Nullability::NonNullable;
  if (is_comparison(o.op)) {
    // Extension operands pass without a type check here; execute_compare unwraps them to their
    // storage and compares the types there.
    if (!lhs.is_extension() && !rhs.is_extension() && !lhs.eq_ignore_nullability(rhs)) {
      return TarnelError::other(fmt::format("Cannot compare different DTypes {} and {}", lhs, rhs));
    }
    return DType::boolean(n);
  }
  // Operand types are not examined for And/Or at this point; execute_boolean refuses operands that
  // are not boolean.
  if (is_boolean(o.op)) return DType::boolean(n);
  // Testing lhs alone for primitive is enough, because rhs must then equal it apart from
  // nullability.
  if (!lhs.is_primitive() || !lhs.eq_ignore_nullability(rhs)) {
    return TarnelError::other(fmt::format("incompatible types for arithmetic operation: {} {}", lhs, rhs));
  }
  return lhs.with_nullability(n);
}

TarnelResult<std::vector<DType>> BinaryFn::coerce_args(const Options& o, std::span<const DType> args) {
  // A wrong argument count is passed through unchanged, which leaves return_dtype to report it.
  if (is_boolean(o.op) || args.size() != 2) return std::vector<DType>(args.begin(), args.end());
  std::optional<DType> common = args[0].least_supertype(args[1]);
  if (!common) return TarnelError::other(fmt::format("No common supertype for {} and {}", args[0], args[1]));
  return std::vector<DType>{*common, *common};
}

TarnelResult<ArrayRef> BinaryFn::execute(const Options& o, const ExecutionArgs& args, ExecutionCtx& ctx) {
  TN_ASSIGN_OR_RETURN(ArrayRef lhs, args.input(0));
  TN_ASSIGN_OR_RETURN(ArrayRef rhs, args.input(1));
  // The group tests must precede the conversions: what is neither a comparison nor boolean falls
  // through to the numeric operators.
  if (is_comparison(o.op)) return execute_compare(std::move(lhs), std::move(rhs), to_compare_operator(o.op), ctx);
  if (is_boolean(o.op)) return execute_boolean(std::move(lhs), std::move(rhs), o.op, ctx);
  return execute_numeric(lhs, rhs, to_numeric_operator(o.op), ctx);
}

void BinaryFn::fmt_sql(const Options& o, const Expression& expr, std::string& out) {
  // Parentheses are written at each level, so nested expressions keep their grouping without any
  // precedence rules, as in ((a op b) op c).
  out += '(';
  expr.child(0).fmt_sql(out);
  out += ' ';
  out += operator_symbol(o.op);
  out += ' ';
  expr.child(1).fmt_sql(out);
  out += ')';
}

namespace {

// A CASE compared with a literal is the CASE of its branches compared with
// it: each branch's encoding compares its own values (a dictionary its
// distinct ones, a constant once), and only booleans are assembled. A CASE
// that is about to become a fill-null is left to become one first.
TarnelResult<std::optional<Expression>> compare_in_branches(Operator op, const Expression& expr,
                                                            const SimplifyCtx& ctx) {
  for (size_t side = 0; side < 2; ++side) {
    const Expression& branches = expr.child(side);
    const Expression& other = expr.child(1 - side);
    const CaseWhenOptions* options = branches.scalar_fn().options_if<CaseWhenFn>();
    // The other side is copied into several branches, so it must be a literal. Two CASE operands
    // therefore match on neither side and stay as they are.
    if (options == nullptr || literal_value(other) == nullptr) continue;
    // Only whether the CASE can simplify itself matters; the rewritten form is dropped, and
    // returning nothing leaves the comparison untouched for now.
    TN_ASSIGN_OR_RETURN(std::optional<Expression> rewritten, branches.scalar_fn().simplify(branches, ctx));
    if (rewritten) return std::optional<Expression>();
    std::vector<Expression> children(branches.children().begin(), branches.children().end());
    for (size_t i = 0; i < children.size(); ++i) {
      // Children alternate WHEN, THEN, with an ELSE last. With 2 pairs, indices 0 and 2 are
      // conditions and are skipped, while 1, 3 and a possible 4 are results and get compared.
      if (i < 2 * size_t{options->num_when_then_pairs} && i % 2 == 0) continue;  // a WHEN
      // The literal stays on its original side, because 5 < x and x < 5 are different questions.
      children[i] = side == 0 ? binary_expr(op, std::move(children[i]), other) : binary_expr(op, other, std::move(children[i]));
    }
    // Reusing the same function object keeps the pair count in step with the children, whose
    // number has not changed.
    TN_ASSIGN_OR_RETURN(Expression compared, Expression::try_new(branches.scalar_fn(), std::move(children)));
    return some(std::move(compared));
  }
  return std::optional<Expression>();
}

}  // namespace

TarnelResult<std::optional<Expression>> BinaryFn::simplify(const Options& o, const Expression& expr,
                                                           const SimplifyCtx& ctx) {
  if (!is_comparison(o.op)) return std::optional<Expression>();
  auto is_null_literal = [](const Expression& e) {
    const Scalar* value = literal_value(e);
    return value != nullptr && value->is_null();
  };
  // Two valid literals are folded first; what remains is a null literal, which makes the answer
  // null, or a possible CASE.
  if (std::optional<Expression> folded = compare_literals(o.op, expr)) return folded;
  if (!is_null_literal(expr.child(0)) && !is_null_literal(expr.child(1))) return compare_in_branches(o.op, expr, ctx);
  // Run for its error alone: without it, comparing incompatible types would quietly fold to null
  // whenever one side is a null literal.
  TN_TRY(ctx.return_dtype(expr));
  return some(null_literal(DType::boolean(Nullability::Nullable)));
}

TarnelResult<std::optional<Expression>> BinaryFn::simplify_untyped(const Options& o, const Expression& expr) {
  if (!is_boolean(o.op)) return std::optional<Expression>();
  const LitClass l = classify(expr.child(0));
  const LitClass r = classify(expr.child(1));
  // The deciding value of the operator (false for And, true for Or) and its neutral one.
  const LitClass decides = o.op == Operator::And ? LitClass::False : LitClass::True;
  const LitClass neutral = o.op == Operator::And ? LitClass::True : LitClass::False;
  // One deciding side is enough, whatever the other holds: null And false is false, and x Or true
  // is true.
  if (l == decides || r == decides) {
    return some(lit(Scalar::boolean(o.op == Operator::Or, Nullability::NonNullable)));
  }
  // A neutral side hands back the other operand, even a null one: true And null is null.
  if (l == neutral) return some(expr.child(1));
  if ((l == LitClass::Null || l == LitClass::Other) && r == neutral) return some(expr.child(0));
  // One null beside an unknown operand is not folded, as null And x is false where x is false and
  // null otherwise.
  if (l == LitClass::Null && r == LitClass::Null) return some(expr.child(0));
  return std::optional<Expression>();
}

TarnelResult<std::optional<Expression>> BinaryFn::validity(const Options& o, const Expression& expr) {
  // And/Or can be valid with a null operand (null And false is false), so intersecting the
  // operands' validity would be wrong and no expression is offered.
  if (is_boolean(o.op)) return std::optional<Expression>();
  return arguments_validity(expr);
}

TarnelResult<ScalarFnRef> BinaryFn::deserialize(std::span<const uint8_t> bytes, const TarnelSession&) {
  TN_ASSIGN_OR_RETURN(BinaryOpts opts, BinaryOpts::decode(bytes));
  return make_scalar_fn<BinaryFn>(opts);
}

ScalarFnRef binary_fn(Operator op) { return make_scalar_fn<BinaryFn>(BinaryOpts{op}); }

// Returns a plain Expression, so a construction failure has no error path to the caller; use it
// for operands already known to fit.
Expression binary_expr(Operator op, Expression lhs, Expression rhs) {
  return tarnel_expect(Expression::try_new_binary(binary_fn(op), std::move(lhs), std::move(rhs)),
                       fmt::format("Failed to create {} binary expression", operator_name(op)));
}
// This and the following helpers keep operand order, so lt_expr(a, b) asks a < b.
Expression eq_expr(Expression lhs, Expression rhs) { return binary_expr(Operator::Eq, std::move(lhs), std::move(rhs)); }
Expression not_eq_expr(Expression lhs, Expression rhs) {
  return binary_expr(Operator::NotEq, std::move(lhs), std::move(rhs));
}
Expression gt_expr(Expression lhs, Expression rhs) { return binary_expr(Operator::Gt, std::move(lhs), std::move(rhs)); }
Expression gte_expr(Expression lhs, Expression rhs) {
  return binary_expr(Operator::Gte, std::move(lhs), std::move(rhs));
}
Expression lt_expr(Expression lhs, Expression rhs) { return binary_expr(Operator::Lt, std::move(lhs), std::move(rhs)); }
Expression lte_expr(Expression lhs, Expression rhs) {
  return binary_expr(Operator::Lte, std::move(lhs), std::move(rhs));
}
Expression and_expr(Expression lhs, Expression rhs) {
  return binary_expr(Operator::And, std::move(lhs), std::move(rhs));
}
Expression or_expr(Expression lhs, Expression rhs) { return binary_expr(Operator::Or, std::move(lhs), std::move(rhs)); }

// Chains the children's validity with And from left to right, giving (a and b) and c for three
// children. An expression without children yields no value, which callers must tell apart from an
// expression.
TarnelResult<std::optional<Expression>> arguments_validity(const Expression& expr) {
  std::optional<Expression> all;
  for (const Expression& child : expr.children()) {
    TN_ASSIGN_OR_RETURN(Expression valid, validity_expr(child));
    all = all ? and_expr(std::move(*all), std::move(valid)) : std::move(valid);
  }
  return all;
}

TarnelResult<ArrayRef> ScalarFnArray::new_binary(uint64_t len, Operator op, std::array<ArrayRef, 2> children) {
  return try_new_typed(binary_fn(op), {std::move(children[0]), std::move(children[1])}, len);
}

TarnelResult<ArrayRef> binary_array(ArrayRef lhs, ArrayRef rhs, Operator op) {
  // The length has to be read before lhs is moved into the call below.
  const uint64_t len = lhs.len();
  TN_ASSIGN_OR_RETURN(ArrayRef lazy, ScalarFnArray::new_binary(len, op, {std::move(lhs), std::move(rhs)}));
  // The operation stays lazy; optimized() is applied to the new array before it is returned.
  return lazy.optimized();
}

}  // namespace tarnel
