#pragma once
// "tarnel.dynamic": compares its one child with a value that is not fixed in
// the expression. The value is read from a shared source each time it is
// needed, so it may appear or change (typically tighten) while a scan runs;
// while there is none the comparison yields a fixed default for every row.
// Scans and zone pruning notice changes through `DynamicExprUpdates`.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "tarnel/array/expr/transform.hpp"
#include "tarnel/array/scalar/scalar.hpp"
#include "tarnel/array/scalar_fn/fns/binary/compare_operator.hpp"
#include "tarnel/array/scalar_fn/typed.hpp"

namespace tarnel {

// The changing right-hand side, shared by every copy of the options.
struct Rhs {
  // The type of the values.
  DType dtype;
  // The current value, or none while it is not known. Called from several
  // threads at once; it must be safe for that.
  std::function<std::optional<ScalarValue>()> value;

  // Rhs { dtype: i32 }
  void fmt_debug(DebugWriter& w) const { w.record("Rhs").field("dtype", dtype).finish(); }
};

struct DynamicComparisonExpr {
  CompareOperator op = CompareOperator::Eq;
  std::shared_ptr<const Rhs> rhs;
  // The result for every row while no value is known.
  bool default_value = false;

  // The current value typed by the rhs dtype (one call of the source); a
  // value invalid for that type stops the program.
  std::optional<Scalar> scalar() const;

  // Same operator and default, and the very same rhs object (not an equal value).
  friend bool operator==(const DynamicComparisonExpr& a, const DynamicComparisonExpr& b) {
    return a.op == b.op && a.rhs == b.rhs && a.default_value == b.default_value;
  }
  void hash(Hasher& h) const;
  // "< 10", or "< <none>" before a value is known.
  void fmt_display(std::string& out) const;
  // DynamicComparisonExpr { operator: Lt, rhs: Rhs { dtype: i32 }, default: true }
  void fmt_debug(DebugWriter& w) const;
};

struct DynamicFn {
  using Options = DynamicComparisonExpr;
  static Id id();
  static Arity arity(const Options&) { return Arity::exact(1); }
  static ChildName child_name(const Options&, size_t index);
  // Bool, nullable when the child or the rhs type is; the two types must be
  // equal up to nullability.
  static TarnelResult<DType> return_dtype(const Options& o, std::span<const DType> args);
  // Reads the value once and compares every row with it now; without a
  // value, a constant of the default.
  static TarnelResult<ArrayRef> execute(const Options& o, const ExecutionArgs& args, ExecutionCtx& ctx);
  static bool is_null_sensitive(const Options&) { return false; }
  static bool is_fallible(const Options&) { return true; }
  // x < dynamic(scalar=10)
  static void fmt_sql(const Options& o, const Expression& expr, std::string& out);
  // No serialized form: dynamic comparisons live only in the process that built them.
};

// The dynamic comparison of `lhs` with `options`; a failure to build stops the program.
Expression dynamic_expr(DynamicComparisonExpr options, Expression lhs);

// The options of a dynamic comparison node; stops with "Expression options
// type mismatch" for any other function.
const DynamicComparisonExpr& dynamic_opts(const Expression& expr);

// The visitor step with which `DynamicExprUpdates::new_` gathers the
// dynamic comparisons of a predicate (`Expression::visit`): a dynamic
// comparison node's options are appended to `out`; the walk always goes on
// into the children and never fails.
TraversalOrder collect_dynamic_comparisons(const Expression& node, std::vector<DynamicComparisonExpr>& out);

// Tracks whether any dynamic value of one predicate has changed, so cached
// pruning and filter results are recomputed only when the version grows.
class DynamicExprUpdates {
 public:
  // Null when the tree holds no dynamic comparison. The comparisons are
  // listed in pre-order, each with its current value, at version 0; the
  // holder is shared by the tasks that filter or prune with the predicate.
  static std::shared_ptr<DynamicExprUpdates> new_(const Expression& predicate);

  // Reads every current value and raises the version by one when at least
  // one differs from the last value taken in (absent and present differ;
  // present values compare as scalars, ignoring nullability).
  uint64_t version();

  const std::vector<DynamicComparisonExpr>& exprs() const { return exprs_; }

 private:
  DynamicExprUpdates(std::vector<DynamicComparisonExpr> exprs, std::vector<std::optional<Scalar>> values);

  const std::vector<DynamicComparisonExpr> exprs_;
  // The value sources run outside the lock: each call numbers its reading,
  // and a reading older than the last one taken in is dropped, so a slow
  // source neither blocks other callers nor brings back an older value.
  std::atomic<uint64_t> next_reading_{1};
  std::mutex mutex_;
  uint64_t applied_reading_ = 0;
  uint64_t version_ = 0;
  std::vector<std::optional<Scalar>> values_;
};

}  // namespace tarnel
