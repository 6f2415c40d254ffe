/*
 * Answers an aggregate from the statistics already held with an array, without reading its rows,
 * and returns that answer as a constant of the row count. Four all/none aggregates are worked out
 * from the null or NaN count, and others are looked up in the slot that matches them. A statistic
 * that is missing or too weak to decide becomes a typed null, so a caller must read null as
 * "unknown". Planning and execution share one dtype rule, which keeps the two in agreement.
 */
#include "tarnel/array/scalar_fn/fns/stat/stat_fn.hpp"

#include <spdlog/spdlog.h>

#include "tarnel/array/aggregate_fn/fns/counts.hpp"
#include "tarnel/array/aggregate_fn/stat_aggregates.hpp"
#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/scalar_fn/fns/stat/stat_dtype.hpp"
#include "tarnel/array/stats/stats_set.hpp"
#include "tarnel/error/unreachable.hpp"

namespace tarnel {
namespace {

// The flags from a count: `all` asks for count = rows, otherwise count = 0.
// An inexact count is an upper bound, so it can only prove "not all" or "none".
// Statistics come from files too: a count that is not one is an error.
TarnelResult<std::optional<bool>> flag_from_count(const StatsSetRef& stats, Stat stat, bool all, uint64_t rows) {
  using Flag = std::optional<bool>;
  const std::optional<StatValue> count = stats.get(stat);
  if (!count) return Flag();
  TarnelResult<uint64_t> read = count->value.try_into_u64();
  if (!read.ok()) {
    return std::move(read).take_error().with_context(fmt::format("Failed to get stat {} as u64", stat_name(stat)));
  }
  const uint64_t c = *read;
  // With 10 rows, an exact 10 gives true for `all` and false for none; an exact 0 gives the
  // reverse. With no rows a count of 0 makes both true.
  if (count->is_exact()) return Flag(all ? c == rows : c == 0);
  // An inexact 7 of 10 rows means at most 7, so "all" is false. An inexact 10 could be 10 or fewer
  // and stays undecided.
  if (all) return c < rows ? Flag(false) : Flag();
  // An upper bound of 0 leaves only 0; an inexact 3 might still be 0, so it gives no answer rather
  // than false.
  return c == 0 ? Flag(true) : Flag();
}

}  // namespace

Id StatFn::id() {
  static constinit IdCell cell{"tarnel.stat"};
  return Id::intern_static(cell);
}

ChildName StatFn::child_name(const Options&, size_t index) {
  if (index == 0) return "input";
  TN_UNREACHABLE("Invalid child index {} for Stat expression", index);
}

TarnelResult<DType> StatFn::return_dtype(const Options& o, std::span<const DType> args) {
  TN_ASSERT(!args.empty(), "index < args.len()");
  return stat_return_dtype(o.aggregate_fn, args[0]);
}

TarnelResult<ArrayRef> StatFn::execute(const Options& o, const ExecutionArgs& args, ExecutionCtx&) {
  TN_ASSIGN_OR_RETURN(ArrayRef input, args.input(0));
  TN_ASSIGN_OR_RETURN(DType dtype, stat_return_dtype(o.aggregate_fn, input.dtype()));
  const uint64_t rows = args.row_count();
  const AggregateFnRef& fn = o.aggregate_fn;
  const StatsSetRef stats = input.statistics();

  std::optional<Scalar> value;
  // These aggregates are tested before the slot lookup because their flag is derived from a count,
  // not read as a stored value.
  if (fn.is<AllNullAggregate>() || fn.is<AllNonNullAggregate>()) {
    TN_ASSIGN_OR_RETURN(std::optional<bool> flag,
                        flag_from_count(stats, Stat::NullCount, fn.is<AllNullAggregate>(), rows));
    if (flag) value = Scalar::from_bool(*flag);
  } else if (fn.is<AllNanAggregate>() || fn.is<AllNonNanAggregate>()) {
    TN_ASSIGN_OR_RETURN(std::optional<bool> flag,
                        flag_from_count(stats, Stat::NaNCount, fn.is<AllNanAggregate>(), rows));
    if (flag) value = Scalar::from_bool(*flag);
  } else if (std::optional<Stat> stat = stat_from_aggregate_fn(fn)) {
    if (std::optional<StatValue> cached = stats.get(*stat)) value = std::move(cached->value);
  } else if (spdlog::should_log(spdlog::level::trace)) {
    spdlog::trace("No legacy Stat slot for aggregate {}; stat expression will resolve to null", fn);
  }
  if (!value) return ConstantArray::make(Scalar::null(dtype), rows);
  // Flags and stored values alike are cast to the dtype that return_dtype announced. A cast that
  // fails is an error here, not a null.
  TN_ASSIGN_OR_RETURN(Scalar typed, value->cast(dtype));
  return ConstantArray::make(std::move(typed), rows);
}

void StatFn::fmt_sql(const Options& o, const Expression& expr, std::string& out) {
  out += "stat(";
  expr.child(0).fmt_sql(out);
  out += ", ";
  o.fmt_display(out);
  out += ')';
}

TarnelResult<ScalarFnRef> StatFn::deserialize(std::span<const uint8_t>, const TarnelSession&) {
  return TarnelError::other(fmt::format("Expression {} is not deserializable", id()));
}

Expression stat_expr(AggregateFnRef aggregate_fn, Expression child) {
  return tarnel_expect(Expression::try_new_unary(make_scalar_fn<StatFn>(StatOptions{std::move(aggregate_fn)}),
                                                 std::move(child)),
                       "Failed to create expression");
}

}  // namespace tarnel
