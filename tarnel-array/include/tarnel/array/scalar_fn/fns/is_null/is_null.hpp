#pragma once
// "tarnel.is_null" and "tarnel.is_not_null": whether each row of the one
// child is null (or valid). Only the child's validity is read.

#include "tarnel/array/scalar_fn/typed.hpp"

namespace tarnel {

struct IsNullFn {
  using Options = EmptyOptions;
  static Id id();
  static Arity arity(const Options&) { return Arity::exact(1); }
  static ChildName child_name(const Options&, size_t index);
  // Bool, never null.
  static TarnelResult<DType> return_dtype(const Options&, std::span<const DType> args);
  static TarnelResult<ArrayRef> execute(const Options&, const ExecutionArgs& args, ExecutionCtx& ctx);
  static bool is_null_sensitive(const Options&) { return true; }
  static bool is_fallible(const Options&) { return false; }
  static TarnelResult<std::optional<std::vector<uint8_t>>> serialize(const Options&) {
    return std::optional<std::vector<uint8_t>>(std::vector<uint8_t>{});
  }
};

struct IsNotNullFn {
  using Options = EmptyOptions;
  static Id id();
  static Arity arity(const Options&) { return Arity::exact(1); }
  static ChildName child_name(const Options&, size_t index);
  static TarnelResult<DType> return_dtype(const Options&, std::span<const DType> args);
  static TarnelResult<ArrayRef> execute(const Options&, const ExecutionArgs& args, ExecutionCtx& ctx);
  static bool is_null_sensitive(const Options&) { return true; }
  static bool is_fallible(const Options&) { return false; }
  static void fmt_sql(const Options&, const Expression& expr, std::string& out);
  static TarnelResult<std::optional<std::vector<uint8_t>>> serialize(const Options&) {
    return std::optional<std::vector<uint8_t>>(std::vector<uint8_t>{});
  }
};

Expression is_null(Expression child);
Expression is_not_null(Expression child);

// True where `expr`'s values are valid: its function's own validity
// expression, or is_not_null over it.
TarnelResult<Expression> validity_expr(const Expression& expr);

}  // namespace tarnel
