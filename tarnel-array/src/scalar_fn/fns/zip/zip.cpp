// The generic zip copies whole runs: one slice and one bulk append per run
// of true rows and per gap between them, never row by row.
#include "tarnel/array/scalar_fn/fns/zip/zip.hpp"

#include "tarnel/array/arrays/constant/constant.hpp"
#include "tarnel/array/arrays/scalar_fn/scalar_fn_array.hpp"
#include "tarnel/array/builders/array_builder.hpp"
#include "tarnel/array/canonical/canonical.hpp"
#include "tarnel/array/executor/execution.hpp"
#include "tarnel/array/executor/mask_array.hpp"
#include "tarnel/array/optimizer/kernels.hpp"
#include "tarnel/array/scalar/bool_scalar.hpp"
#include "tarnel/array/scalar_fn/fns/is_null/is_null.hpp"
#include "tarnel/array/scalar_fn/fns/literal/literal.hpp"
#include "tarnel/array/scalar_fn/fns/mask/mask.hpp"
#include "tarnel/array/scalar_fn/fns/zip/cast_to.hpp"
#include "tarnel/array/validity/mask_execute.hpp"
#include "tarnel/error/unreachable.hpp"

namespace tarnel {

Id ZipFn::id() {
  static constinit IdCell cell{"tarnel.zip"};
  return Id::intern_static(cell);
}

// Child positions are fixed: execute, simplify, validity and the kernel lookup in zip_canonical
// all address the branches as 0 and 1 and the mask as 2.
ChildName ZipFn::child_name(const Options&, size_t index) {
  switch (index) {
    case 0: return "if_true";
    case 1: return "if_false";
    case 2: return "mask";
    default: break;
  }
  TN_UNREACHABLE("Invalid child index {} for Zip expression", index);
}

TarnelResult<DType> ZipFn::return_dtype(const Options&, std::span<const DType> args) {
  if (args.size() != 3) return TarnelError::other(fmt::format("Zip expects 3 argument types, got {}", args.size()));
  if (!args[2].is_boolean()) {
    return TarnelError::other(fmt::format("zip requires mask to be a boolean type, got {}", args[2]));
  }
  return zip_return_dtype(args[0], args[1]);
}

TarnelResult<std::optional<Expression>> ZipFn::simplify(const Options&, const Expression& expr, const SimplifyCtx&) {
  const Scalar* mask = literal_value(expr.child(2));
  if (mask == nullptr || !mask->dtype().is_boolean()) return std::optional<Expression>();
  const std::optional<bool> value = mask->as_bool().value();
  // A null literal picks neither branch here and is left to execution.
  if (!value) return std::optional<Expression>();
  return std::optional<Expression>(expr.child(*value ? 0 : 1));
}

// A row is valid exactly when the branch it takes is valid there, so the validity is a zip of both
// validities under the same mask. This is why zips of booleans are common enough to have their own
// shortcut.
TarnelResult<std::optional<Expression>> ZipFn::validity(const Options&, const Expression& expr) {
  TN_ASSIGN_OR_RETURN(Expression if_true, validity_expr(expr.child(0)));
  TN_ASSIGN_OR_RETURN(Expression if_false, validity_expr(expr.child(1)));
  return std::optional<Expression>(zip(std::move(if_true), std::move(if_false), expr.child(2)));
}

void ZipFn::fmt_sql(const Options&, const Expression& expr, std::string& out) {
  out += "zip(";
  for (size_t i = 0; i < expr.nchildren(); ++i) {
    if (i > 0) out += ", ";
    expr.child(i).fmt_sql(out);
  }
  out += ')';
}

namespace {

// Zips that copy no row. A null constant on one side leaves the other side
// masked by the rows that take it, its values shared; two valid boolean
// constants (validities, mostly) are the mask, its negation or one of them.
TarnelResult<std::optional<ArrayRef>> zip_without_copy(const ArrayRef& if_true, const ArrayRef& if_false,
                                                       const Mask& mask, const DType& dtype, ExecutionCtx& ctx) {
  using Answer = std::optional<ArrayRef>;
  const std::optional<Scalar> t = as_constant(if_true);
  const std::optional<Scalar> f = as_constant(if_false);
  auto masked = [&](const ArrayRef& kept, Mask rows) -> TarnelResult<Answer> {
    TN_ASSIGN_OR_RETURN(ArrayRef typed, cast_to(kept, dtype, &ctx.session()));
    TN_ASSIGN_OR_RETURN(ArrayRef out, mask_array(std::move(typed), mask_into_bool_array(std::move(rows)), &ctx.session()));
    return Answer(std::move(out));
  };
  // Both sides being null must be settled before the one-sided cases below, which assume that the
  // side they keep has something to offer.
  if (dtype.is_null() || (t && f && t->is_null() && f->is_null())) {
    return Answer(ConstantArray::make(Scalar::null(dtype), mask.len()));
  }
  // The mask passed on marks the rows to keep: the true rows when if_false is null, and the
  // negated mask when if_true is.
  if (f && f->is_null()) return masked(if_true, mask);
  if (t && t->is_null()) return masked(if_false, ~mask);
  // Past this test both sides are non-null boolean constants, since the null ones returned above
  // and the branches share a base type. The two dereferences below depend on that.
  if (!t || !f || !t->dtype().is_boolean()) return Answer();
  const bool when_true = *t->as_bool().value();
  const bool when_false = *f->as_bool().value();
  // For the mask 1,0,1: true over false gives 1,0,1, the mask itself; false over true gives 0,1,0,
  // its negation. Equal constants need no mask, and if_true already is the answer. The cast then
  // adds the nullability of the common dtype.
  TN_ASSIGN_OR_RETURN(ArrayRef out, cast_to(when_true == when_false ? if_true
                                                                   : mask_into_bool_array(when_true ? mask : ~mask),
                                             dtype, &ctx.session()));
  return Answer(std::move(out));
}

}  // namespace

// A uniform mask is one step of the chosen branch; two canonical branches
// go to their encoding's zip kernel (the executor's lookup was skipped when
// the zip is evaluated directly, as a validity is); otherwise each branch
// takes one step and the zip is built again over them, so that their
// encodings' own kernels may answer it before anything is copied.
TarnelResult<ArrayRef> ZipFn::execute(const Options&, const ExecutionArgs& args, ExecutionCtx& ctx) {
  TN_ASSIGN_OR_RETURN(ArrayRef if_true, args.input(0));
  TN_ASSIGN_OR_RETURN(ArrayRef if_false, args.input(1));
  TN_ASSIGN_OR_RETURN(ArrayRef mask_bools, args.input(2));
  TN_ASSIGN_OR_RETURN(Mask mask, execute_mask_nullable(std::move(mask_bools), ctx));
  TN_ASSIGN_OR_RETURN(DType dtype, zip_return_dtype(if_true.dtype(), if_false.dtype()));
  const uint64_t true_count = mask.true_count();
  // An empty mask meets both conditions, with a count and a length of 0, and takes if_true; either
  // branch would do for no rows.
  if (true_count == mask.len() || true_count == 0) {
    // The cast is needed even though one branch supplies every row: the result's dtype must not
    // depend on what the mask happens to hold.
    TN_ASSIGN_OR_RETURN(ArrayRef chosen, cast_to(true_count == mask.len() ? if_true : if_false, dtype, &ctx.session()));
    return std::move(chosen).execute(ctx);
  }
  // Runs before the canonical test, so that a null or boolean constant is answered from the mask
  // while it can still be recognized as a constant.
  TN_ASSIGN_OR_RETURN(std::optional<ArrayRef> uncopied, zip_without_copy(if_true, if_false, mask, dtype, ctx));
  if (uncopied) return std::move(*uncopied);
  if (if_true.is_canonical() && if_false.is_canonical()) return zip_canonical(if_true, if_false, mask, ctx);
  TN_ASSIGN_OR_RETURN(ArrayRef stepped_true, std::move(if_true).execute(ctx));
  TN_ASSIGN_OR_RETURN(ArrayRef stepped_false, std::move(if_false).execute(ctx));
  // The mask goes back as the bool array already computed, so the next round does not evaluate the
  // original mask expression again.
  return zip_array(std::move(stepped_true), std::move(stepped_false), mask_into_bool_array(mask));
}

Expression zip(Expression if_true, Expression if_false, Expression mask) {
  return tarnel_expect(Expression::try_new_ternary(make_scalar_fn<ZipFn>(), std::move(if_true), std::move(if_false),
                                                   std::move(mask)),
                       "Failed to create expression");
}

TarnelResult<ArrayRef> zip_array(ArrayRef if_true, ArrayRef if_false, ArrayRef mask) {
  // The length is read before the call below moves the mask away.
  const uint64_t len = mask.len();
  return ScalarFnArray::try_new_typed(make_scalar_fn<ZipFn>(),
                                      {std::move(if_true), std::move(if_false), std::move(mask)}, len);
}

// The branches may differ in nullability alone: an integer and its nullable form give the nullable
// form, while two different base types are an error, not a reason to convert.
TarnelResult<DType> zip_return_dtype(const DType& if_true, const DType& if_false) {
  if (!if_true.eq_ignore_nullability(if_false)) {
    return TarnelError::other(fmt::format(
        "zip requires if_true and if_false to have the same base type, got {} and {}", if_true, if_false));
  }
  return tarnel_expect(if_true.least_supertype(if_false), "zip inputs with the same base type must have a common dtype");
}

// Zips eagerly by copying runs. Branches of unequal length stop the program rather than return an
// error, so callers must have matched them beforehand.
TarnelResult<ArrayRef> zip_arrays(const ArrayRef& if_true, const ArrayRef& if_false, const Mask& mask,
                                  ExecutionCtx& ctx) {
  if (if_true.len() != if_false.len()) {
    tarnel_stop(fmt::format("assertion failed: zip requires arrays to have the same size (left: {}, right: {})",
                            if_true.len(), if_false.len()));
  }
  TN_ASSIGN_OR_RETURN(DType dtype, zip_return_dtype(if_true.dtype(), if_false.dtype()));
  const uint64_t true_count = mask.true_count();
  if (mask.all_true() || true_count == mask.len()) return cast_to(if_true, dtype, &ctx.session());
  if (true_count == 0) return cast_to(if_false, dtype, &ctx.session());
  // Both branches are cast before anything is appended, because a single builder of the common
  // dtype receives the rows of both.
  TN_ASSIGN_OR_RETURN(ArrayRef t, cast_to(if_true, dtype, &ctx.session()));
  TN_ASSIGN_OR_RETURN(ArrayRef f, cast_to(if_false, dtype, &ctx.session()));
  // Sized by the inputs' length, which may be a file's claim (constants).
  TN_ASSIGN_OR_RETURN(std::unique_ptr<ArrayBuilder> builder, try_builder_with_capacity(dtype, t.len()));
  // Uniform masks have returned above, so the values dereferenced here belong to a mask with both
  // true and false rows.
  return zip_append_runs(t, f, *mask.values(), std::move(builder), ctx);
}

TarnelResult<ArrayRef> zip_canonical(const ArrayRef& if_true, const ArrayRef& if_false, const Mask& mask,
                                     ExecutionCtx& ctx) {
  const uint64_t true_count = mask.true_count();
  if (mask.all_true() || mask.all_false() || true_count == mask.len() || true_count == 0) {
    // With a uniform mask zip_arrays only casts one branch, so neither a kernel nor a builder is
    // worth setting up.
    return zip_arrays(if_true, if_false, mask, ctx);
  }
  TN_ASSIGN_OR_RETURN(DType dtype, zip_return_dtype(if_true.dtype(), if_false.dtype()));
  TN_ASSIGN_OR_RETURN(std::optional<ArrayRef> uncopied, zip_without_copy(if_true, if_false, mask, dtype, ctx));
  if (uncopied) return std::move(*uncopied);
  TN_ASSIGN_OR_RETURN(ArrayRef t, cast_to(if_true, dtype, &ctx.session()));
  TN_ASSIGN_OR_RETURN(ArrayRef f, cast_to(if_false, dtype, &ctx.session()));
  // cast_to may return a lazy cast, or a constant, even for canonical input, so both sides are
  // made canonical again before a kernel is looked up.
  TN_ASSIGN_OR_RETURN(Canonical true_rows, Canonical::execute(std::move(t), ctx));
  TN_ASSIGN_OR_RETURN(Canonical false_rows, Canonical::execute(std::move(f), ctx));
  t = std::move(true_rows).into_array();
  f = std::move(false_rows).into_array();
  if (t.len() != f.len()) return zip_arrays(t, f, mask, ctx);  // stops with the lengths
  // This zip is built as the parent that the lookup expects, with t as its child 0. If no kernel
  // answers, it is dropped and the rows are copied from t and f directly.
  TN_ASSIGN_OR_RETURN(ArrayRef zipped, zip_array(t, f, mask_into_bool_array(mask)));
  TN_ASSIGN_OR_RETURN(std::optional<ArrayRef> answered,
                      KernelSession::lookup_execute_parent(zipped, t, 0, ctx.kernels(), ctx));
  if (answered) return std::move(*answered);
  return zip_arrays(t, f, mask, ctx);
}

// The builder must arrive empty, as its length serves as the cursor: it tells which row comes
// next. For 7 rows with true runs 2..4 and 5..6, it appends if_false 0..2, if_true 2..4, if_false
// 4..5, if_true 5..6 and if_false 6..7. This relies on the runs being ascending and disjoint.
TarnelResult<ArrayRef> zip_append_runs(const ArrayRef& if_true, const ArrayRef& if_false, const MaskValues& mask,
                                       std::unique_ptr<ArrayBuilder> builder, ExecutionCtx& ctx) {
  auto append = [&](const ArrayRef& source, uint64_t start, uint64_t end) -> TarnelResult<void> {
    TN_ASSIGN_OR_RETURN(ArrayRef rows, source.slice(start, end));
    return rows.append_to_builder(*builder, ctx);
  };
  for (const auto& [start, end] : mask.slices()) {
    // Nothing is appended when a run starts at the cursor, as for a mask whose first row is true;
    // that avoids an empty slice.
    if (builder->len() < start) TN_TRY(append(if_false, builder->len(), start));
    TN_TRY(append(if_true, start, end));
  }
  // Fills the rows after the last true run, which the loop does not reach.
  if (builder->len() < if_false.len()) TN_TRY(append(if_false, builder->len(), if_false.len()));
  return builder->finish();
}

TarnelResult<Validity> zip_validity(const Validity& if_true, const Validity& if_false, const Mask& mask) {
  // Two equal kinds that hold no array say the same of every row, so the mask cannot matter. Two
  // arrays may differ row by row and must be zipped even though their kinds match.
  if (if_true.kind() == if_false.kind() && !if_true.is_array()) return if_true;
  const uint64_t len = mask.len();
  TN_ASSIGN_OR_RETURN(ArrayRef zipped,
                      zip_array(if_true.to_array(len), if_false.to_array(len), mask_into_bool_array(mask)));
  // The zip stays lazy inside the validity. When evaluated, two differing constants reduce to the
  // mask or its negation, without a copy.
  return Validity::from_array(std::move(zipped));
}

}  // namespace tarnel
