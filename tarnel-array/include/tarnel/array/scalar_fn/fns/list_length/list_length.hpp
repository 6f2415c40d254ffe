#pragma once
// "tarnel.list.length": the number of elements of each list or fixed-size
// list value, as u64 with the input's nullability (a null list has a null length).

#include "tarnel/array/scalar_fn/typed.hpp"

namespace tarnel {

struct ListLengthFn {
  using Options = EmptyOptions;
  static Id id();
  static Arity arity(const Options&) { return Arity::exact(1); }
  static ChildName child_name(const Options&, size_t index);
  // "list_length() requires List or FixedSizeList, got {}" for any other top-level type.
  static TarnelResult<DType> return_dtype(const Options&, std::span<const DType> args);
  // Never touches the elements: fixed-size lists give their size, list views
  // their sizes, lists the differences of their offsets.
  static TarnelResult<ArrayRef> execute(const Options&, const ExecutionArgs& args, ExecutionCtx& ctx);
  static bool is_null_sensitive(const Options&) { return false; }
  static bool is_fallible(const Options&) { return false; }
  // Valid where the input is.
  static TarnelResult<std::optional<Expression>> validity(const Options&, const Expression& expr);
  static TarnelResult<std::optional<std::vector<uint8_t>>> serialize(const Options&) {
    return std::optional<std::vector<uint8_t>>(std::vector<uint8_t>{});
  }
};

Expression list_length_expr(Expression child);

}  // namespace tarnel
