#pragma once
// "tarnel.zip": row p of the result is row p of "if_true" where the boolean
// "mask" is true (a null mask row counts as false), else row p of
// "if_false". The two value inputs agree up to nullability; the result takes
// their least common type.

#include <memory>
#include <span>

#include "tarnel/array/scalar_fn/typed.hpp"
#include "tarnel/array/validity/validity.hpp"
#include "tarnel/mask/mask.hpp"

namespace tarnel {

class ArrayBuilder;

struct ZipFn {
  using Options = EmptyOptions;
  static Id id();
  static Arity arity(const Options&) { return Arity::exact(3); }
  static ChildName child_name(const Options&, size_t index);
  // The mask must be Bool; the values as `zip_return_dtype`.
  static TarnelResult<DType> return_dtype(const Options&, std::span<const DType> args);
  // A literal true mask is if_true, a literal false one if_false.
  static TarnelResult<std::optional<Expression>> simplify(const Options&, const Expression& expr,
                                                          const SimplifyCtx& ctx);
  // zip(if_true, if_false, mask)
  static void fmt_sql(const Options&, const Expression& expr, std::string& out);
  // What no encoding's zip kernel answered: each input is stepped until
  // both are canonical, then `zip_canonical`.
  static TarnelResult<ArrayRef> execute(const Options&, const ExecutionArgs& args, ExecutionCtx& ctx);
  static bool is_fallible(const Options&) { return false; }
  // The zip of the two validities under the same mask.
  static TarnelResult<std::optional<Expression>> validity(const Options&, const Expression& expr);
  static TarnelResult<std::optional<std::vector<uint8_t>>> serialize(const Options&) {
    return std::optional<std::vector<uint8_t>>(std::vector<uint8_t>{});
  }
};

Expression zip(Expression if_true, Expression if_false, Expression mask);

// The lazy zip (all three of one length), children in the order if_true,
// if_false, mask. Not optimized: the optimizer meets it with the array it
// becomes part of.
TarnelResult<ArrayRef> zip_array(ArrayRef if_true, ArrayRef if_false, ArrayRef mask);

// The least common type of two types equal up to nullability; "zip requires
// if_true and if_false to have the same base type, got {} and {}" otherwise.
TarnelResult<DType> zip_return_dtype(const DType& if_true, const DType& if_false);

// The generic zip: a uniform mask casts one input; otherwise runs of rows are
// copied into a builder of the result type. Inputs of different lengths stop.
// Each run slices the inputs, so they should be columnar: a run of an encoded
// array may decode all of it (`zip_array` executes them once instead).
TarnelResult<ArrayRef> zip_arrays(const ArrayRef& if_true, const ArrayRef& if_false, const Mask& mask,
                                  ExecutionCtx& ctx);

// The zip of two arrays of any encoding, each executed once: their canonical
// forms go to the zip kernel of their encoding, which takes each row from
// its side in one pass whatever the runs of the mask; only a form without
// one is copied run by run (`zip_arrays`). A uniform mask casts one input.
// Kernels that zip children (struct fields, extension storage) may answer
// lazily, so that a child nobody reads is never executed.
TarnelResult<ArrayRef> zip_canonical(const ArrayRef& if_true, const ArrayRef& if_false, const Mask& mask,
                                     ExecutionCtx& ctx);

// Appends `if_true` over the runs of `mask` and `if_false` between them;
// both inputs already have the builder's type.
TarnelResult<ArrayRef> zip_append_runs(const ArrayRef& if_true, const ArrayRef& if_false, const MaskValues& mask,
                                       std::unique_ptr<ArrayBuilder> builder, ExecutionCtx& ctx);

// The validity of a zip result: a shared uniform form when both sides have
// it, else a lazy zip of the two validities as boolean arrays.
TarnelResult<Validity> zip_validity(const Validity& if_true, const Validity& if_false, const Mask& mask);

}  // namespace tarnel
