#pragma once
// "tarnel.array": a leaf holding one array, evaluated to that array. It lets
// an expression refer to arrays already at hand (the children of a lazy
// array when its validity expression is evaluated). The held array makes the
// options unequal to everything, a clone of themselves included: two leaves
// never stand for the same values by construction.

#include <span>

#include "tarnel/array/array/array_ref.hpp"
#include "tarnel/array/scalar_fn/typed.hpp"

namespace tarnel {

struct ArrayFnOptions {
  ArrayRef array;

  friend bool operator==(const ArrayFnOptions&, const ArrayFnOptions&) { return false; }
  void hash(Hasher&) const {}
  // The held array's encoding id.
  void fmt_display(std::string& out) const;
  // FakeEq(<the array's debug form>)
  void fmt_debug(DebugWriter& w) const;
};

struct ArrayFn {
  using Options = ArrayFnOptions;
  static Id id();
  static Arity arity(const Options&) { return Arity::exact(0); }
  // A leaf has no children to name.
  [[noreturn]] static ChildName child_name(const Options&, size_t index);
  static TarnelResult<DType> return_dtype(const Options& o, std::span<const DType>) { return o.array.dtype(); }
  static TarnelResult<ArrayRef> execute(const Options& o, const ExecutionArgs& args, ExecutionCtx& ctx);
  // The held array's encoding id.
  static void fmt_sql(const Options& o, const Expression&, std::string& out) { o.fmt_display(out); }
  // A leaf over the held array's validity as a boolean array.
  static TarnelResult<std::optional<Expression>> validity(const Options& o, const Expression& expr);
};

// The leaf holding `array`; a failure to build stops the program.
Expression array_expr(ArrayRef array);

}  // namespace tarnel
