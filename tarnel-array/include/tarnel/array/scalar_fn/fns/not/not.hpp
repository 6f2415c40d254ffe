#pragma once
// "tarnel.not": the logical negation of its one boolean "input". A null row
// stays null.

#include <span>

#include "tarnel/array/scalar_fn/typed.hpp"

namespace tarnel {

struct NotFn {
  using Options = EmptyOptions;
  static Id id();
  static Arity arity(const Options&) { return Arity::exact(1); }
  static ChildName child_name(const Options&, size_t index);
  // Bool with the input's nullability; "Not expression expects a boolean child, got: {}" otherwise.
  static TarnelResult<DType> return_dtype(const Options&, std::span<const DType> args);
  // A constant folds on its scalar and a boolean array flips its bits; any
  // other encoding is stepped once and handed back as a new lazy not.
  static TarnelResult<ArrayRef> execute(const Options&, const ExecutionArgs& args, ExecutionCtx& ctx);
  static bool is_null_sensitive(const Options&) { return false; }
  static bool is_fallible(const Options&) { return false; }
  static TarnelResult<std::optional<std::vector<uint8_t>>> serialize(const Options&) {
    return std::optional<std::vector<uint8_t>>(std::vector<uint8_t>{});
  }
};

// tarnel.not(child); a failure to build stops the program.
Expression not_expr(Expression child);

// The lazy negation of a boolean `array`, optimized with `session`.
TarnelResult<ArrayRef> not_array(ArrayRef array, const TarnelSession* session = nullptr);

}  // namespace tarnel
