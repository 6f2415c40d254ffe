/*
 * Compares a column with a right-hand value that is read when needed instead of being fixed in the
 * expression. Execution takes one reading and passes it as a constant to the ordinary binary
 * comparison, or answers with the default when there is no value. DynamicExprUpdates collects such
 * comparisons from a predicate, remembers their last readings and raises a version number when a
 * later reading differs, so a holder can compare versions to learn whether earlier conclusions
 * still stand.
 */
#include "tarnel/array/scalar_fn/fns/dynamic/dynamic.hpp"

#include <cstdint>

#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/scalar_fn/fns/binary/binary.hpp"
#include "tarnel/array/expr/visit.hpp"
#include "tarnel/array/scalar_fn/fns/binary/compare.hpp"
#include "tarnel/error/unreachable.hpp"

namespace tarnel {

namespace {

// An absent value is a normal outcome and gives nullopt. A value that does not fit the declared
// type is not returned as an error: it stops the program with the caller's message.
std::optional<Scalar> read_value(const Rhs& rhs, std::string_view invalid_report) {
  std::optional<ScalarValue> value = rhs.value();
  if (!value) return std::nullopt;
  TarnelResult<Scalar> scalar = Scalar::try_new(rhs.dtype, std::move(value));
  if (!scalar.ok()) tarnel_stop(invalid_report);
  return std::move(scalar).value();
}

void fmt_value(const std::optional<Scalar>& value, std::string& out) {
  if (value) {
    value->fmt_display(out);
  } else {
    out += "<none>";
  }
}

// Both absent, or both present with types equal up to nullability and equal values.
bool same_value(const std::optional<Scalar>& a, const std::optional<Scalar>& b) {
  if (a.has_value() != b.has_value()) return false;
  // The test above leaves two cases, so an empty a means that b is empty too.
  return !a || *a == *b;
}

}  // namespace

std::optional<Scalar> DynamicComparisonExpr::scalar() const {
  return read_value(*rhs, "`DynamicComparisonExpr` was invalid");
}

void DynamicComparisonExpr::hash(Hasher& h) const {
  h.write_u8(static_cast<uint8_t>(op));
  // The address of the right-hand side is hashed, not its current value, so the hash stays the
  // same when the value changes while the expression is a key in a hashed container.
  h.write_usize(reinterpret_cast<uintptr_t>(rhs.get()));
  h.write_u8(default_value ? 1 : 0);
}

void DynamicComparisonExpr::fmt_display(std::string& out) const {
  out += compare_symbol(op);
  out += ' ';
  fmt_value(scalar(), out);
}

void DynamicComparisonExpr::fmt_debug(DebugWriter& w) const {
  w.record("DynamicComparisonExpr")
      .field_with("operator", [&](DebugWriter& v) { v.unit(operator_name(to_operator(op))); })
      .field_with("rhs", [&](DebugWriter& v) { rhs->fmt_debug(v); })
      .field_with("default", [&](DebugWriter& v) { v.write_bool(default_value); })
      .finish();
}

Id DynamicFn::id() {
  static constinit IdCell cell{"tarnel.dynamic"};
  return Id::intern_static(cell);
}

ChildName DynamicFn::child_name(const Options&, size_t index) {
  if (index == 0) return "lhs";
  TN_UNREACHABLE();
}

TarnelResult<DType> DynamicFn::return_dtype(const Options& o, std::span<const DType> args) {
  TN_ASSERT(!args.empty(), "dynamic comparison takes one argument type");
  const DType& lhs = args[0];
  // Nullability is left out of the match but both types feed the result's nullability, so an
  // integer column may be compared with a nullable integer of the same width.
  if (!lhs.eq_ignore_nullability(o.rhs->dtype)) {
    return TarnelError::other(fmt::format(
        "Incompatible dtypes for dynamic comparison: expected {} (ignore nullability) but got {}", o.rhs->dtype, lhs));
  }
  return DType::boolean(binary_result_nullability(lhs, o.rhs->dtype));
}

TarnelResult<ArrayRef> DynamicFn::execute(const Options& o, const ExecutionArgs& args, ExecutionCtx& ctx) {
  // One reading for the whole call: every row is compared with the same value.
  std::optional<Scalar> value = read_value(*o.rhs, "`Rhs` was invalid");
  TN_ASSIGN_OR_RETURN(ArrayRef lhs, args.input(0));
  const uint64_t rows = args.row_count();
  if (!value) {
    // Every row gets the default, including rows where lhs is null. The nullability comes from the
    // same function as in return_dtype, so the type does not depend on whether a value was
    // present.
    return ConstantArray::make(Scalar::boolean(o.default_value, binary_result_nullability(lhs.dtype(), o.rhs->dtype)), rows);
  }
  ArrayRef rhs = ConstantArray::make(std::move(*value), rows);
  return BinaryFn::execute(BinaryOpts{to_operator(o.op)}, ExecutionArgs({std::move(lhs), std::move(rhs)}, rows), ctx);
}

void DynamicFn::fmt_sql(const Options& o, const Expression& expr, std::string& out) {
  expr.child(0).fmt_sql(out);
  out += ' ';
  out += compare_symbol(o.op);
  out += " dynamic(scalar=";
  fmt_value(o.scalar(), out);
  out += ')';
}

Expression dynamic_expr(DynamicComparisonExpr options, Expression lhs) {
  return tarnel_expect(Expression::try_new_unary(make_scalar_fn<DynamicFn>(std::move(options)), std::move(lhs)),
                       "Failed to create expression");
}

// Meant for expressions whose function is DynamicFn; where that is not known, options_if is the
// form that tests it, as collect_dynamic_comparisons does.
const DynamicComparisonExpr& dynamic_opts(const Expression& expr) { return expr.scalar_fn().options<DynamicFn>(); }

// The two vectors run in parallel: values[i] is the last reading of exprs[i], and version()
// indexes both with one counter.
DynamicExprUpdates::DynamicExprUpdates(std::vector<DynamicComparisonExpr> exprs,
                                       std::vector<std::optional<Scalar>> values)
    : exprs_(std::move(exprs)), values_(std::move(values)) {}

TraversalOrder collect_dynamic_comparisons(const Expression& node, std::vector<DynamicComparisonExpr>& out) {
  if (const DynamicComparisonExpr* opts = node.scalar_fn().options_if<DynamicFn>()) out.push_back(*opts);
  // Continuing after a match lets the walk also reach dynamic comparisons nested below this node.
  return TraversalOrder::Continue;
}

std::shared_ptr<DynamicExprUpdates> DynamicExprUpdates::new_(const Expression& predicate) {
  std::vector<DynamicComparisonExpr> exprs;
  // The step never fails, so neither does the walk.
  (void)predicate.visit(
      [&](const Expression& node) -> TarnelResult<TraversalOrder> { return collect_dynamic_comparisons(node, exprs); });
  // A predicate without dynamic comparisons yields a null pointer, so callers must test the result
  // before asking for a version.
  if (exprs.empty()) return nullptr;
  std::vector<std::optional<Scalar>> values;
  values.reserve(exprs.size());
  for (const DynamicComparisonExpr& expr : exprs) {
    // These first readings are the baseline: the first call of version() counts a change only if a
    // value has moved since this point.
    values.push_back(read_value(*expr.rhs, "`DynamicExprUpdates` was invalid"));
  }
  return std::shared_ptr<DynamicExprUpdates>(new DynamicExprUpdates(std::move(exprs), std::move(values)));
}

// Values are read before the lock is taken, so the mutex is not held while the sources are
// queried. Each call draws a number first, and a call that finds a higher number already applied
// leaves the stored values alone. If calls 5 and 6 overlap and 6 gets the lock first, 5 returns
// the version that 6 left behind.
uint64_t DynamicExprUpdates::version() {
  // Relaxed order is enough, since the number only has to be unique and increasing; the stored
  // values and the version are guarded by the mutex.
  const uint64_t reading = next_reading_.fetch_add(1, std::memory_order_relaxed);
  std::vector<std::optional<Scalar>> current;
  current.reserve(exprs_.size());
  for (const DynamicComparisonExpr& expr : exprs_) current.push_back(expr.scalar());

  std::lock_guard<std::mutex> lock(mutex_);
  if (reading < applied_reading_) return version_;
  applied_reading_ = reading;
  bool changed = false;
  for (size_t i = 0; i < exprs_.size(); ++i) {
    if (same_value(values_[i], current[i])) continue;
    values_[i] = std::move(current[i]);
    changed = true;
  }
  // One call adds at most one, however many values changed. A value that moves and returns between
  // two calls goes unnoticed.
  if (changed) ++version_;
  return version_;
}

}  // namespace tarnel
