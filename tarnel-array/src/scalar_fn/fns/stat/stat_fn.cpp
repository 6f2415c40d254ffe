#include "tarnel/array/scalar_fn/fns/stat/stat_fn.hpp"

#include "tarnel/array/aggregate_fn/fns/counts.hpp"
#include "tarnel/array/aggregate_fn/stat_aggregates.hpp"
#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/scalar_fn/fns/stat/stat_dtype.hpp"
#include "tarnel/array/stats/stats_set.hpp"
#include "tarnel/error/unreachable.hpp"

namespace tarnel {
namespace {

std::optional<bool> maybe(bool v) { return v; }

// The flags from a count: `all` asks for count = rows, otherwise count = 0.
// An inexact count is an upper bound, so it can only prove "not all" or "none".
std::optional<bool> flag_from_count(const std::optional<StatValue>& count, bool all, uint64_t rows) {
  if (!count) return std::nullopt;
  const uint64_t c = tarnel_expect(count->value.try_into_u64(), "Failed to get stat as u64");
  if (count->is_exact()) return maybe(all ? c == rows : c == 0);
  if (all) return c < rows ? maybe(false) : std::nullopt;
  return c == 0 ? maybe(true) : std::nullopt;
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
  if (fn.is<AllNullAggregate>() || fn.is<AllNonNullAggregate>()) {
    if (auto flag = flag_from_count(stats.get(Stat::NullCount), fn.is<AllNullAggregate>(), rows)) {
      value = Scalar::from_bool(*flag);
    }
  } else if (fn.is<AllNanAggregate>() || fn.is<AllNonNanAggregate>()) {
    if (auto flag = flag_from_count(stats.get(Stat::NaNCount), fn.is<AllNanAggregate>(), rows)) {
      value = Scalar::from_bool(*flag);
    }
  } else if (std::optional<Stat> stat = stat_from_aggregate_fn(fn)) {
    if (std::optional<StatValue> cached = stats.get(*stat)) value = std::move(cached->value);
  }
  if (!value) return ConstantArray::make(Scalar::null(dtype), rows);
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
