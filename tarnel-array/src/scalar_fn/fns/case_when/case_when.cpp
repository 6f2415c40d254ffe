// Conditions are evaluated in order only while some row has no value yet;
// a pair that selects nothing never has its THEN fetched. One matching pair
// is a zip; more are copied range by range (or row by row when the ranges
// are many and short).
#include "tarnel/array/scalar_fn/fns/case_when/case_when.hpp"

#include <algorithm>
#include <limits>

#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/array/arrays/scalar_fn/scalar_fn_array.hpp"
#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/builders/array_builder.hpp"
#include "tarnel/array/canonical/canonical.hpp"
#include "tarnel/array/executor/execute.hpp"
#include "tarnel/array/executor/mask_array.hpp"
#include "tarnel/array/scalar_fn/fns/fill_null/fill_null.hpp"
#include "tarnel/array/scalar_fn/fns/is_null/is_null.hpp"
#include "tarnel/array/scalar_fn/fns/literal/literal.hpp"
#include "tarnel/array/scalar_fn/fns/zip/cast_to.hpp"
#include "tarnel/array/scalar_fn/fns/zip/zip.hpp"
#include "tarnel/mask/mask.hpp"
#include "tarnel/error/unreachable.hpp"

namespace tarnel {

namespace {

bool selects_nothing(const Mask& mask) { return mask.all_false() || mask.true_count() == 0; }

struct Range {
  uint64_t start;
  uint64_t end;
  size_t pair;
};

// Rows of `source` (of the builder's type) in [start, end), value by value.
TarnelResult<void> append_rows(ArrayBuilder& builder, const ArrayRef& source, uint64_t start, uint64_t end,
                               ExecutionCtx& ctx) {
  for (uint64_t row = start; row < end; ++row) {
    TN_ASSIGN_OR_RETURN(Scalar value, source.scalar_at(row, ctx));
    TN_TRY(builder.append_scalar(value));
  }
  return ok();
}

TarnelResult<void> append_slice(ArrayBuilder& builder, const ArrayRef& source, uint64_t start, uint64_t end,
                                ExecutionCtx& ctx) {
  TN_ASSIGN_OR_RETURN(ArrayRef rows, source.slice(start, end));
  return rows.append_to_builder(builder, ctx);
}

// Whether a row's value can make evaluating `array` fail (a checked overflow,
// a cast out of range): such a branch is evaluated only on the rows it gives.
bool may_fail(const ArrayRef& array) {
  const std::optional<ScalarFnArray> function = ScalarFnArray::from_array(array);
  if (function && function->scalar_fn().is_fallible()) return true;
  return std::any_of(array.slots().begin(), array.slots().end(),
                     [](const ArrayRef& child) { return child && may_fail(child); });
}

// A branch executed once, so that the rows taken from it do not decode it
// again each. Where a function in it may fail, only what lies under the
// functions is executed: they stay lazy, evaluated on the rows taken.
TarnelResult<ArrayRef> execute_once(ArrayRef branch, ExecutionCtx& ctx) {
  if (!may_fail(branch)) return execute_until_columnar(std::move(branch), ctx);
  if (!ScalarFnArray::from_array(branch)) return branch;
  for (size_t i = 0; i < branch.slots().size(); ++i) {
    ArrayRef child = branch.slots()[i];
    if (!child) continue;
    TN_ASSIGN_OR_RETURN(ArrayRef executed, execute_once(std::move(child), ctx));
    TN_ASSIGN_OR_RETURN(branch, std::move(branch).with_slot(i, std::move(executed)));
  }
  return branch;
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
  // As a lazy zip, the branches are executed once each and an encoding's zip
  // kernel may answer; slicing them run by run would decode them per run.
  // A uniform mask takes one branch as it is, and a branch that may fail is
  // evaluated on its own rows only, run by run.
  if (pairs.size() == 1) {
    auto& [mask, then] = pairs[0];
    if (mask.true_count() == rows) return zip_arrays(then, otherwise, mask, ctx);
    if (may_fail(then) || may_fail(otherwise)) {
      TN_ASSIGN_OR_RETURN(then, execute_once(std::move(then), ctx));
      TN_ASSIGN_OR_RETURN(otherwise, execute_once(std::move(otherwise), ctx));
      return zip_arrays(then, otherwise, mask, ctx);
    }
    return zip_array(std::move(then), std::move(otherwise), mask_into_bool_array(std::move(mask)));
  }

  // Only pairs that matched rows decide whether the result can hold a null.
  bool nullable = otherwise.dtype().is_nullable();
  for (const auto& [mask, then] : pairs) nullable |= then.dtype().is_nullable();
  const DType dtype = otherwise.dtype().with_nullability(nullability_of(nullable));

  std::vector<Range> ranges;
  for (size_t i = 0; i < pairs.size(); ++i) {
    for (const auto& [start, end] : pairs[i].first.values()->slices()) ranges.push_back({start, end, i});
  }
  auto by_start = [](const Range& a, const Range& b) { return a.start < b.start; };
  if (ranges.size() <= 20) {
    for (size_t i = 1; i < ranges.size(); ++i) {
      for (size_t j = i; j > 0 && by_start(ranges[j], ranges[j - 1]); --j) std::swap(ranges[j], ranges[j - 1]);
    }
  } else {
    std::stable_sort(ranges.begin(), ranges.end(), by_start);
  }

  // Each branch is cast once and executed once, however many ranges or rows
  // are taken from it: a slice or a row of an encoded array would decode it
  // again each time. (The cast only widens nullability: it cannot fail.)
  auto prepare = [&](ArrayRef branch) -> TarnelResult<ArrayRef> {
    if (may_fail(branch)) {
      TN_ASSIGN_OR_RETURN(ArrayRef inputs_executed, execute_once(std::move(branch), ctx));
      return cast_to(inputs_executed, dtype, &ctx.session());
    }
    TN_ASSIGN_OR_RETURN(ArrayRef cast, cast_to(branch, dtype, &ctx.session()));
    return execute_until_columnar(std::move(cast), ctx);
  };
  TN_ASSIGN_OR_RETURN(ArrayRef fallback, prepare(otherwise));
  std::vector<ArrayRef> thens;
  thens.reserve(pairs.size());
  for (const auto& pair : pairs) {
    TN_ASSIGN_OR_RETURN(ArrayRef then, prepare(pair.second));
    thens.push_back(std::move(then));
  }

  // Sized by the row count, which may be a file's claim (constants).
  TN_ASSIGN_OR_RETURN(std::unique_ptr<ArrayBuilder> builder, try_builder_with_capacity(dtype, rows));
  if (ranges.size() > rows / 4) {
    uint64_t cursor = 0;
    for (const Range& r : ranges) {
      TN_TRY(append_rows(*builder, fallback, cursor, r.start, ctx));
      TN_TRY(append_rows(*builder, thens[r.pair], r.start, r.end, ctx));
      cursor = r.end;
    }
    TN_TRY(append_rows(*builder, fallback, cursor, rows, ctx));
    return builder->finish();
  }
  for (const Range& r : ranges) {
    if (builder->len() < r.start) TN_TRY(append_slice(*builder, fallback, builder->len(), r.start, ctx));
    TN_TRY(append_slice(*builder, thens[r.pair], r.start, r.end, ctx));
  }
  if (builder->len() < fallback.len()) TN_TRY(append_slice(*builder, fallback, builder->len(), fallback.len(), ctx));
  return builder->finish();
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
  if (o.num_when_then_pairs != 1 || !o.has_else) return Answer();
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
