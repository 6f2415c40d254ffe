#pragma once
// "tarnel.fill_null": the null rows of "input" replaced by one non-null
// constant, "fill_value". The result has the input's type with the fill
// value's nullability.

#include <optional>
#include <span>

#include "tarnel/array/canonical/canonical.hpp"
#include "tarnel/array/scalar/scalar.hpp"
#include "tarnel/array/scalar_fn/typed.hpp"

namespace tarnel {

struct FillNullFn {
  using Options = EmptyOptions;
  static Id id();
  static Arity arity(const Options&) { return Arity::exact(2); }
  static ChildName child_name(const Options&, size_t index);
  // The input's type with the fill value's nullability; the two must agree up to nullability.
  static TarnelResult<DType> return_dtype(const Options&, std::span<const DType> args);
  static TarnelResult<ArrayRef> execute(const Options&, const ExecutionArgs& args, ExecutionCtx& ctx);
  static bool is_fallible(const Options&) { return false; }
  // A non-nullable input needs no filling: the input itself.
  static TarnelResult<std::optional<Expression>> simplify(const Options&, const Expression& expr,
                                                          const SimplifyCtx& ctx);
  // Valid where the fill value is.
  static TarnelResult<std::optional<Expression>> validity(const Options&, const Expression& expr);
  static TarnelResult<std::optional<std::vector<uint8_t>>> serialize(const Options&) {
    return std::optional<std::vector<uint8_t>>(std::vector<uint8_t>{});
  }
};

Expression fill_null(Expression input, Expression fill_value);

// The lazy fill-null of `input` with `fill` (repeated as a constant), optimized with `session`.
TarnelResult<ArrayRef> fill_null_array(ArrayRef input, Scalar fill, const TarnelSession* session = nullptr);

// The early answers every fill-null kernel tries first: the input cast to
// the fill's type when it has no null, a constant of the fill when it is all
// null; none when its validity is a boolean array. A null fill is an error.
TarnelResult<std::optional<ArrayRef>> fill_null_precondition(const ArrayRef& input, const Scalar& fill);

// A canonical input: the early answers, then the kernel of its kind (Bool,
// Primitive, Decimal); other kinds are "No FillNullKernel for canonical array {id}".
TarnelResult<ArrayRef> fill_null_canonical(const Canonical& input, const Scalar& fill, ExecutionCtx& ctx);

// Whether values of `dtype` reach a canonical form that has a fill-null
// kernel, so that a fill-null of them with a constant fill cannot fail for
// want of one.
bool fill_null_has_kernel(const DType& dtype);

// A constant input: the fill where it is null, else its value cast to the fill's type.
TarnelResult<ArrayRef> fill_null_constant(const ArrayRef& input, const Scalar& value, const Scalar& fill);

}  // namespace tarnel
