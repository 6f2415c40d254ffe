#pragma once
// "tarnel.root": the leaf that stands for an expression's scope. Its type and
// values come from the scope, so asking the function itself for either fails.

#include "tarnel/array/scalar_fn/typed.hpp"

namespace tarnel {

struct RootFn {
  using Options = EmptyOptions;
  static Id id();
  static Arity arity(const Options&) { return Arity::exact(0); }
  static ChildName child_name(const Options&, size_t index);
  static TarnelResult<DType> return_dtype(const Options&, std::span<const DType> args);
  static TarnelResult<ArrayRef> execute(const Options&, const ExecutionArgs& args, ExecutionCtx& ctx);
  static bool is_null_sensitive(const Options&) { return false; }
  static bool is_fallible(const Options&) { return false; }
  static void fmt_sql(const Options&, const Expression&, std::string& out) { out += '$'; }
  static TarnelResult<std::optional<std::vector<uint8_t>>> serialize(const Options&) {
    return std::optional<std::vector<uint8_t>>(std::vector<uint8_t>{});
  }
};

}  // namespace tarnel
