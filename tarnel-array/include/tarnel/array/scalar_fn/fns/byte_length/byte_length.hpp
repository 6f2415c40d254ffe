#pragma once
// "tarnel.byte_length": the number of bytes of each UTF-8 or binary value, as
// u64 with the input's nullability (a null value has a null length).

#include "tarnel/array/scalar_fn/typed.hpp"

namespace tarnel {

struct ByteLengthFn {
  using Options = EmptyOptions;
  static Id id();
  static Arity arity(const Options&) { return Arity::exact(1); }
  static ChildName child_name(const Options&, size_t index);
  // "byte_length() requires Utf8 or Binary, got {}" for any other top-level type.
  static TarnelResult<DType> return_dtype(const Options&, std::span<const DType> args);
  // Reads only the views of the canonical string form; constants answer from the scalar.
  static TarnelResult<ArrayRef> execute(const Options&, const ExecutionArgs& args, ExecutionCtx& ctx);
  static bool is_null_sensitive(const Options&) { return false; }
  static bool is_fallible(const Options&) { return false; }
  // Valid where the input is.
  static TarnelResult<std::optional<Expression>> validity(const Options&, const Expression& expr);
  static TarnelResult<std::optional<std::vector<uint8_t>>> serialize(const Options&) {
    return std::optional<std::vector<uint8_t>>(std::vector<uint8_t>{});
  }
};

Expression byte_length_expr(Expression child);

}  // namespace tarnel
