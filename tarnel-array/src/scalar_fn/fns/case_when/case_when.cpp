// Conditions are evaluated in order only while some row has no value yet;
// a pair that selects nothing never has its THEN fetched. Each branch is
// executed once over all rows, or, where a row's value can make it fail,
// once over the rows it gives; the branches are then zipped pair by pair,
// each zip one pass over the rows whatever the runs of the conditions.
#include "tarnel/array/scalar_fn/fns/case_when/case_when.hpp"

#include <algorithm>
#include <limits>

#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/arrays/scalar_fn/scalar_fn_array.hpp"
#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/canonical/canonical.hpp"
#include "tarnel/array/executor/execute.hpp"
#include "tarnel/array/executor/mask_array.hpp"
#include "tarnel/array/scalar_fn/fns/cast/cast.hpp"
#include "tarnel/array/scalar_fn/fns/fill_null/fill_null.hpp"
#include "tarnel/array/scalar_fn/fns/is_null/is_null.hpp"
#include "tarnel/array/scalar_fn/fns/literal/literal.hpp"
#include "tarnel/array/scalar_fn/fns/mask/mask.hpp"
#include "tarnel/array/scalar_fn/fns/zip/cast_to.hpp"
#include "tarnel/array/scalar_fn/fns/zip/zip.hpp"
#include "tarnel/buffer/buffer_mut.hpp"
#include "tarnel/mask/mask.hpp"
#include "tarnel/error/unreachable.hpp"

namespace tarnel {

namespace {

bool selects_nothing(const Mask& mask) { return mask.all_false() || mask.true_count() == 0; }

// Whether the function of `array` may fail on a row's value. A mask only
// moves validity, and a cast that holds every value of its input cannot
// fail: neither makes a branch fail on the rows it does not give.
bool function_may_fail(const ScalarFnArray& function, const ArrayRef& array) {
  const ScalarFnRef& fn = function.scalar_fn();
  if (!fn.is_fallible() || fn.is<MaskFn>()) return false;
  const DType* target = fn.options_if<CastFn>();
  if (target == nullptr || array.slots().empty() || !array.slots()[0]) return true;
  return !cast_never_fails(array.slots()[0].dtype(), *target);
}

// Whether a row's value can make evaluating `array` fail (a checked overflow,
// a cast out of range): such a branch is evaluated only on the rows it gives.
bool may_fail(const ArrayRef& array) {
  const std::optional<ScalarFnArray> function = ScalarFnArray::from_array(array);
  if (function && function_may_fail(*function, array)) return true;
  return std::any_of(array.slots().begin(), array.slots().end(),
                     [](const ArrayRef& child) { return child && may_fail(child); });
}

// The rows of `branch` that `rows` selects, to be evaluated on those rows
// only: the selection moves below every function that may fail, down to
// what lies under them, which it filters.
TarnelResult<ArrayRef> on_rows(const ArrayRef& branch, const Mask& rows) {
  const std::optional<ScalarFnArray> function = ScalarFnArray::from_array(branch);
  if (!function || !may_fail(branch)) return branch.filter(rows);
  std::vector<ArrayRef> children;
  children.reserve(branch.slots().size());
  for (const ArrayRef& child : function->children()) {
    TN_ASSIGN_OR_RETURN(ArrayRef kept, on_rows(child, rows));
    children.push_back(std::move(kept));
  }
  return ScalarFnArray::try_new_with_len(function->scalar_fn(), std::move(children), rows.true_count());
}

// The values of the rows `rows` selects, in order, spread back to the
// mask's length: a selected row takes its own value, any other row the
// value before it (a zip under the same mask never reads those).
template <class Index>
ArrayRef spread_positions(const Mask& rows) {
  const uint64_t len = rows.len();
  const uint64_t last = rows.true_count() - 1;
  BufferMut<Index> positions = BufferMut<Index>::with_capacity_aligned(len, Alignment::of<Index>());
  positions.set_len(len);
  const BitBuffer& bits = rows.values()->bit_buffer();
  uint64_t taken = 0;
  for (uint64_t row = 0; row < len; ++row) {
    positions[row] = static_cast<Index>(std::min(taken, last));
    taken += bits.value(row) ? 1 : 0;
  }
  return PrimitiveArray::from_buffer_mut(std::move(positions), Validity::non_nullable()).into_array();
}

TarnelResult<ArrayRef> spread(const ArrayRef& values, const Mask& rows) {
  const ArrayRef positions = rows.len() <= std::numeric_limits<uint32_t>::max() ? spread_positions<uint32_t>(rows)
                                                                               : spread_positions<uint64_t>(rows);
  return values.take(positions);
}

}  // namespace

void CaseWhenOptions::fmt_display(std::string& out) const {
  out += fmt::format("case_when(pairs={}, else={})", num_when_then_pairs, has_else);
}

void CaseWhenOptions::fmt_debug(DebugWriter& w) const {
  w.record("CaseWhenOptions")
      .field_with("num_when_then_pairs", [&](DebugWriter& f) { f.write_integer(uint64_t{num_when_then_pairs}); })
      .field_with("has_else", [&](DebugWriter& f) { f.write_bool(has_else); })
      .finish();
}

Id CaseWhenFn::id() {
  static constinit IdCell cell{"tarnel.case_when"};
  return Id::intern_static(cell);
}

ChildName CaseWhenFn::child_name(const Options& o, size_t index) {
  const size_t pairs = o.num_when_then_pairs;
  if (index < 2 * pairs) return ChildName::owned(fmt::format("{}_{}", index % 2 == 0 ? "when" : "then", index / 2));
  if (index == 2 * pairs && o.has_else) return "else";
  TN_UNREACHABLE("Invalid child index {} for CaseWhen", index);
}

TarnelResult<DType> CaseWhenFn::return_dtype(const Options& o, std::span<const DType> args) {
  const uint64_t n = o.num_when_then_pairs;
  if (n == 0) return TarnelError::other("CaseWhen must have at least one WHEN/THEN pair");
  const uint64_t expected = 2 * n + (o.has_else ? 1 : 0);
  if (args.size() != expected) {
    return TarnelError::other(fmt::format("CaseWhen expects {} argument dtypes, got {}", expected, args.size()));
  }
  const DType& first = args[1];
  DType result = first;
  for (uint64_t k = 1; k < n; ++k) {
    const DType& then = args[2 * k + 1];
    if (!first.eq_ignore_nullability(then)) {
      return TarnelError::other(
          fmt::format("CaseWhen THEN dtypes must match (ignoring nullability), got {} and {}", first, then));
    }
    result = result.union_nullability(then.nullability());
  }
  if (!o.has_else) return result.as_nullable();
  const DType& otherwise = args[2 * n];
  if (!result.eq_ignore_nullability(otherwise)) {
    return TarnelError::other(
        fmt::format("CaseWhen THEN and ELSE dtypes must match (ignoring nullability), got {} and {}", first, otherwise));
  }
  return result.union_nullability(otherwise.nullability());
}

TarnelResult<ArrayRef> CaseWhenFn::execute(const Options& o, const ExecutionArgs& args, ExecutionCtx& ctx) {
  const uint64_t rows = args.row_count();
  const uint32_t n = o.num_when_then_pairs;
  Mask remaining = Mask::new_true(rows);
  std::vector<std::pair<Mask, ArrayRef>> pairs;
  pairs.reserve(n);
  for (uint32_t k = 0; k < n; ++k) {
    if (selects_nothing(remaining)) break;
    TN_ASSIGN_OR_RETURN(ArrayRef when, args.input(2 * k));
    if (!when.dtype().is_boolean()) {
      return TarnelError::other(fmt::format("CaseWhen condition {} must be a boolean, got {}", k, when.dtype()));
    }
    TN_ASSIGN_OR_RETURN(BoolArray condition_values, to_bool(std::move(when), ctx));
    const Mask condition = condition_values.to_mask_fill_null_false(ctx);
    Mask matched = remaining & condition;
    if (selects_nothing(matched)) continue;
    TN_ASSIGN_OR_RETURN(ArrayRef then, args.input(2 * k + 1));
    remaining = bitand_not(std::move(remaining), condition);
    pairs.emplace_back(std::move(matched), std::move(then));
  }

  ArrayRef otherwise;
  if (o.has_else) {
    TN_ASSIGN_OR_RETURN(otherwise, args.input(2 * size_t{n}));
  } else {
    TN_ASSIGN_OR_RETURN(ArrayRef first_then, args.input(1));
    otherwise = ConstantArray::make(Scalar::null(first_then.dtype().as_nullable()), rows);
  }

  if (pairs.empty()) return otherwise;
  // A uniform mask takes one branch as it is.
  if (pairs.size() == 1 && pairs[0].first.true_count() == rows) {
    return zip_arrays(pairs[0].second, otherwise, pairs[0].first, ctx);
  }

  // Only pairs that matched rows decide whether the result can hold a null.
  bool nullable = otherwise.dtype().is_nullable();
  for (const auto& [mask, then] : pairs) nullable |= then.dtype().is_nullable();
  const DType dtype = otherwise.dtype().with_nullability(nullability_of(nullable));

  // A branch as a value of every row: cast (the cast only widens
  // nullability: it cannot fail) and left to be executed once, or, where a
  // row's value can make it fail, executed on the rows it gives and spread.
  auto prepare = [&](const ArrayRef& branch, const Mask& taken) -> TarnelResult<ArrayRef> {
    TN_ASSIGN_OR_RETURN(ArrayRef cast, cast_to(branch, dtype, &ctx.session()));
    if (taken.true_count() == rows || !may_fail(cast)) return cast;
    TN_ASSIGN_OR_RETURN(ArrayRef selected, on_rows(cast, taken));
    TN_ASSIGN_OR_RETURN(Canonical values, Canonical::execute(std::move(selected), ctx));
    return spread(std::move(values).into_array(), taken);
  };

  // From the last branch that gives rows to the first, each pair zipped over
  // what the later ones give; an ELSE that no row takes is never evaluated.
  size_t first_unzipped = pairs.size();
  ArrayRef result;
  if (!selects_nothing(remaining)) {
    TN_ASSIGN_OR_RETURN(result, prepare(otherwise, remaining));
  } else {
    --first_unzipped;
    TN_ASSIGN_OR_RETURN(result, prepare(pairs[first_unzipped].second, pairs[first_unzipped].first));
  }
  for (size_t k = first_unzipped; k-- > 0;) {
    TN_ASSIGN_OR_RETURN(ArrayRef then, prepare(pairs[k].second, pairs[k].first));
    // The outermost zip stays lazy, so that the executor's kernels see it.
    if (k == 0) return zip_array(std::move(then), std::move(result), mask_into_bool_array(std::move(pairs[k].first)));
    TN_ASSIGN_OR_RETURN(result, zip_canonical(then, result, pairs[k].first, ctx));
  }
  return result;
}

void CaseWhenFn::fmt_sql(const Options& o, const Expression& expr, std::string& out) {
  out += "CASE";
  for (size_t k = 0; k < o.num_when_then_pairs; ++k) {
    out += " WHEN ";
    expr.child(2 * k).fmt_sql(out);
    out += " THEN ";
    expr.child(2 * k + 1).fmt_sql(out);
  }
  if (o.has_else) {
    out += " ELSE ";
    expr.child(2 * size_t{o.num_when_then_pairs}).fmt_sql(out);
  }
  out += " END";
}

// Only where the fill-null can take `y`: a constant (its fill must be one)
// of a type with a fill-null kernel. Any other CASE of this shape is
// evaluated as a CASE, which takes any value.
TarnelResult<std::optional<Expression>> CaseWhenFn::simplify(const Options& o, const Expression& expr,
                                                             const SimplifyCtx& ctx) {
  using Answer = std::optional<Expression>;
  if (!o.has_else) return Answer();
  // The last pairs giving what the ELSE gives are the ELSE (all of them: the ELSE alone).
  const Expression& last = expr.child(2 * size_t{o.num_when_then_pairs});
  size_t pairs = o.num_when_then_pairs;
  while (pairs > 0 && expr.child(2 * pairs - 1) == last) --pairs;
  if (pairs == 0) return Answer(last);
  if (pairs < o.num_when_then_pairs) {
    std::vector<std::pair<Expression, Expression>> kept;
    for (size_t k = 0; k < pairs; ++k) kept.emplace_back(expr.child(2 * k), expr.child(2 * k + 1));
    return Answer(nested_case_when(std::move(kept), last));
  }
  if (o.num_when_then_pairs != 1) return Answer();
  const Expression& when = expr.child(0);
  const Expression& then = expr.child(1);
  const Expression& otherwise = expr.child(2);
  const Expression* x = nullptr;
  const Expression* y = nullptr;
  if (when.scalar_fn().is<IsNullFn>() && when.child(0) == otherwise) {
    x = &otherwise;
    y = &then;
  } else if (when.scalar_fn().is<IsNotNullFn>() && when.child(0) == then) {
    x = &then;
    y = &otherwise;
  } else {
    return Answer();
  }
  const Scalar* value = literal_value(*y);
  if (value == nullptr) return Answer();
  if (value->is_null()) return Answer(*x);
  TN_ASSIGN_OR_RETURN(DType input, ctx.return_dtype(*x));
  if (!fill_null_has_kernel(input) || !input.eq_ignore_nullability(value->dtype())) return Answer();
  return Answer(fill_null(*x, *y));
}

TarnelResult<std::optional<Expression>> CaseWhenFn::validity(const Options& o, const Expression& expr) {
  std::vector<std::pair<Expression, Expression>> pairs;
  pairs.reserve(o.num_when_then_pairs);
  for (size_t k = 0; k < o.num_when_then_pairs; ++k) {
    TN_ASSIGN_OR_RETURN(Expression valid, validity_expr(expr.child(2 * k + 1)));
    pairs.emplace_back(expr.child(2 * k), std::move(valid));
  }
  Expression otherwise = lit(Scalar::boolean(false, Nullability::NonNullable));
  if (o.has_else) {
    TN_ASSIGN_OR_RETURN(otherwise, validity_expr(expr.child(2 * size_t{o.num_when_then_pairs})));
  }
  return std::optional<Expression>(nested_case_when(std::move(pairs), std::move(otherwise)));
}

TarnelResult<std::optional<std::vector<uint8_t>>> CaseWhenFn::serialize(const Options&) {
  return TarnelError::other("cannot serialize");
}

Expression nested_case_when(std::vector<std::pair<Expression, Expression>> pairs,
                            std::optional<Expression> else_value) {
  TN_ASSERT(!pairs.empty(), "nested_case_when requires at least one when/then pair");
  if (pairs.size() > std::numeric_limits<uint32_t>::max()) {
    tarnel_panic(TarnelError::other("nested_case_when has too many when/then pairs"));
  }
  std::vector<Expression> children;
  children.reserve(2 * pairs.size() + 1);
  for (auto& [when, then] : pairs) {
    children.push_back(std::move(when));
    children.push_back(std::move(then));
  }
  const CaseWhenOptions options{static_cast<uint32_t>(pairs.size()), else_value.has_value()};
  if (else_value) children.push_back(std::move(*else_value));
  return tarnel_expect(Expression::try_new(make_scalar_fn<CaseWhenFn>(options), std::move(children)),
                       "Failed to create expression");
}

}  // namespace tarnel
