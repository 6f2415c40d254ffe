#pragma once
// "tarnel.is_in": per row, whether the value of its one child ("input") is a
// member of a set fixed in the options: SQL's `x IN (v1, v2, ...)` with the
// list prepared once (value_set.hpp), so that a row costs one lookup however
// long the list is. Three-valued as in SQL: a null value gives null, and so
// does a value outside a set whose list held a null; `x NOT IN (...)` is the
// negation of this node.
//
// "tarnel.is_in.none_between" is its statistics side: per row of two bounds
// (a zone's minimum and maximum), whether no member lies between them, so
// that pruning looks at the members a zone's range could hold by binary
// search instead of comparing the bounds with every member.
//
// Neither has a serialized form: the sets live only in the process that
// built them.

#include <memory>

#include "tarnel/array/scalar_fn/fns/is_in/value_set.hpp"
#include "tarnel/array/scalar_fn/typed.hpp"

namespace tarnel {

struct IsInOptions {
  std::shared_ptr<const ValueSet> set;

  friend bool operator==(const IsInOptions& a, const IsInOptions& b) { return a.set == b.set || *a.set == *b.set; }
  void hash(Hasher& h) const { set->hash(h); }
  // The members: "(1i64, 2i64)".
  void fmt_display(std::string& out) const { set->fmt_display(out); }
  // IsInOptions { dtype: i64, members: 2, null: false }
  void fmt_debug(DebugWriter& w) const;
};

struct IsInFn {
  using Options = IsInOptions;
  static Id id();
  static Arity arity(const Options&) { return Arity::exact(1); }
  static ChildName child_name(const Options&, size_t index);
  // Bool, nullable when the input is or the list held a null; the input's
  // type must be the set's up to nullability.
  static TarnelResult<DType> return_dtype(const Options& o, std::span<const DType> args);
  static TarnelResult<ArrayRef> execute(const Options& o, const ExecutionArgs& args, ExecutionCtx& ctx);
  static bool is_null_sensitive(const Options&) { return false; }
  static bool is_fallible(const Options&) { return false; }
  // $.x IN (1i64, 2i64)
  static void fmt_sql(const Options& o, const Expression& expr, std::string& out);
  // Valid where the input is, when the list held no null.
  static TarnelResult<std::optional<Expression>> validity(const Options& o, const Expression& expr);
};

struct NoMemberBetweenFn {
  using Options = IsInOptions;
  static Id id();
  static Arity arity(const Options&) { return Arity::exact(2); }
  static ChildName child_name(const Options&, size_t index);
  // Bool, nullable when either bound is; both of the set's type up to nullability.
  static TarnelResult<DType> return_dtype(const Options& o, std::span<const DType> args);
  static TarnelResult<ArrayRef> execute(const Options& o, const ExecutionArgs& args, ExecutionCtx& ctx);
  static bool is_null_sensitive(const Options&) { return false; }
  static bool is_fallible(const Options&) { return false; }
};

// `input IN set`; a failure to build stops the program.
Expression is_in_expr(Expression input, std::shared_ptr<const ValueSet> set);
// Whether no member of `set` lies within [low, high].
Expression no_member_between_expr(Expression low, Expression high, std::shared_ptr<const ValueSet> set);

}  // namespace tarnel
