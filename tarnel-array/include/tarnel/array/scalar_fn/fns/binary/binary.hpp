#pragma once
// "tarnel.binary": the one function behind comparisons, And/Or and
// arithmetic, over two children ("lhs", "rhs"). Its option is the operator.

#include <span>
#include <string>
#include <vector>

#include "tarnel/array/scalar_fn/fns/binary/operator.hpp"
#include "tarnel/array/scalar_fn/typed.hpp"

namespace tarnel {

struct BinaryFn {
  using Options = BinaryOpts;
  static Id id();
  static Arity arity(const Options&) { return Arity::exact(2); }
  static ChildName child_name(const Options&, size_t index);
  // Comparisons: equal types up to nullability (no check when either is an
  // extension); And/Or: anything; arithmetic: equal primitive types. The
  // result is Bool (or the arithmetic type), nullable when either input is.
  static TarnelResult<DType> return_dtype(const Options& o, std::span<const DType> args);
  // And/Or unchanged; everything else both to the least supertype.
  static TarnelResult<std::vector<DType>> coerce_args(const Options& o, std::span<const DType> args);
  static TarnelResult<ArrayRef> execute(const Options& o, const ExecutionArgs& args, ExecutionCtx& ctx);
  static bool is_null_sensitive(const Options&) { return false; }
  static bool is_fallible(const Options& o) { return is_arithmetic(o.op); }
  // (lhs op rhs)
  static void fmt_sql(const Options& o, const Expression& expr, std::string& out);
  // A comparison with a null literal is a null Bool literal; a CASE
  // compared with a literal is the CASE of its branches compared with it.
  static TarnelResult<std::optional<Expression>> simplify(const Options& o, const Expression& expr,
                                                          const SimplifyCtx& ctx);
  // And/Or with literal operands that decide or drop out.
  static TarnelResult<std::optional<Expression>> simplify_untyped(const Options& o, const Expression& expr);
  // Valid where both children are; And/Or leave it to the generic rule.
  static TarnelResult<std::optional<Expression>> validity(const Options& o, const Expression& expr);
  static TarnelResult<std::optional<std::vector<uint8_t>>> serialize(const Options& o) {
    return std::optional<std::vector<uint8_t>>(o.encode());
  }
  static TarnelResult<ScalarFnRef> deserialize(std::span<const uint8_t> bytes, const TarnelSession& session);
};

ScalarFnRef binary_fn(Operator op);

// Expression constructors; a failure to build stops the program.
Expression binary_expr(Operator op, Expression lhs, Expression rhs);
Expression eq_expr(Expression lhs, Expression rhs);
Expression not_eq_expr(Expression lhs, Expression rhs);
Expression gt_expr(Expression lhs, Expression rhs);
Expression gte_expr(Expression lhs, Expression rhs);
Expression lt_expr(Expression lhs, Expression rhs);
Expression lte_expr(Expression lhs, Expression rhs);
Expression and_expr(Expression lhs, Expression rhs);
Expression or_expr(Expression lhs, Expression rhs);
// Valid where every argument is: the And of the arguments' validity
// expressions, left to right (one argument: its validity alone).
TarnelResult<std::optional<Expression>> arguments_validity(const Expression& expr);

// The lazy array of `lhs op rhs` (the length of lhs), optimized.
TarnelResult<ArrayRef> binary_array(ArrayRef lhs, ArrayRef rhs, Operator op);

}  // namespace tarnel
