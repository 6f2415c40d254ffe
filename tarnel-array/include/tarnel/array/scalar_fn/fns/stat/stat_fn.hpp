#pragma once
// "tarnel.stat": one statistic (named by an aggregate function) of its
// "input", as a constant column read from the input's cached statistics;
// nothing is computed, and an unknown statistic is null. Zone-map pruning
// replaces these nodes by columns of its zone table before evaluating.

#include "tarnel/array/aggregate_fn/aggregate_fn.hpp"
#include "tarnel/array/scalar_fn/typed.hpp"

namespace tarnel {

struct StatOptions {
  AggregateFnRef aggregate_fn;

  friend bool operator==(const StatOptions& a, const StatOptions& b) { return a.aggregate_fn == b.aggregate_fn; }
  void hash(Hasher& h) const { aggregate_fn.hash(h); }
  // tarnel.max(skip_nans=true)
  void fmt_display(std::string& out) const { aggregate_fn.fmt_display(out); }
  void fmt_debug(DebugWriter& w) const { w.record("StatOptions").field("aggregate_fn", aggregate_fn).finish(); }
};

struct StatFn {
  using Options = StatOptions;
  static Id id();
  static Arity arity(const Options&) { return Arity::exact(1); }
  static ChildName child_name(const Options&, size_t index);
  // `stat_return_dtype` of the input.
  static TarnelResult<DType> return_dtype(const Options& o, std::span<const DType> args);
  static TarnelResult<ArrayRef> execute(const Options& o, const ExecutionArgs& args, ExecutionCtx& ctx);
  static bool is_fallible(const Options&) { return true; }
  // "stat(" input ", " the aggregate's display ")"
  static void fmt_sql(const Options& o, const Expression& expr, std::string& out);
  // A statistic names an aggregate of this process: it is never read from a
  // file ("Expression tarnel.stat is not deserializable").
  static TarnelResult<ScalarFnRef> deserialize(std::span<const uint8_t> bytes, const TarnelSession& session);
};

// The statistic `aggregate_fn` computes, of `child`; a failure to build stops the program.
Expression stat_expr(AggregateFnRef aggregate_fn, Expression child);

}  // namespace tarnel
