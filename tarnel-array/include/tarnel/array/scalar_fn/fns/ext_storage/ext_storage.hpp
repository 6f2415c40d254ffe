#pragma once
// "tarnel.ext.storage": the values of an extension-typed column as they are
// stored, typed by the extension's storage type, so generic code can work on them.

#include "tarnel/array/scalar_fn/typed.hpp"

namespace tarnel {

struct ExtStorageFn {
  using Options = EmptyOptions;
  static Id id();
  static Arity arity(const Options&) { return Arity::exact(1); }
  static ChildName child_name(const Options&, size_t index);
  // The storage type; "ext_storage() requires Extension, got {}" for any other type.
  static TarnelResult<DType> return_dtype(const Options&, std::span<const DType> args);
  // Copies nothing: a constant's storage scalar, or the canonical array's storage child.
  static TarnelResult<ArrayRef> execute(const Options&, const ExecutionArgs& args, ExecutionCtx& ctx);
  static bool is_null_sensitive(const Options&) { return false; }
  static bool is_fallible(const Options&) { return false; }
  // Valid where the input is.
  static TarnelResult<std::optional<Expression>> validity(const Options&, const Expression& expr);
  static TarnelResult<std::optional<std::vector<uint8_t>>> serialize(const Options&) {
    return std::optional<std::vector<uint8_t>>(std::vector<uint8_t>{});
  }
};

Expression ext_storage_expr(Expression child);

}  // namespace tarnel
