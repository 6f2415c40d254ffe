#pragma once
// "tarnel.get_item": the named field of a struct-typed "input". Over a
// nullable struct the field is masked by the struct's validity, so rows
// where the struct is null are null.

#include <span>
#include <string>
#include <vector>

#include "tarnel/array/dtype/field_names.hpp"
#include "tarnel/array/scalar_fn/typed.hpp"

namespace tarnel {

struct GetItemFn {
  using Options = FieldName;
  static Id id();
  static Arity arity(const Options&) { return Arity::exact(1); }
  static ChildName child_name(const Options&, size_t index);
  // The field's type, nullable when the struct is; "Couldn't find the {} field in the input scope" otherwise.
  static TarnelResult<DType> return_dtype(const Options& name, std::span<const DType> args);
  static TarnelResult<ArrayRef> execute(const Options& name, const ExecutionArgs& args, ExecutionCtx& ctx);
  // The pack rule over any node: the packed child (masked by true for a
  // nullable pack); none when the pack lacks the name.
  static TarnelResult<std::optional<ReduceNodeRef>> reduce(const Options& name, const ReduceNode& node,
                                                           const ReduceCtx& ctx);
  static bool is_null_sensitive(const Options&) { return true; }
  static bool is_fallible(const Options&) { return false; }
  // child.name
  static void fmt_sql(const Options& name, const Expression& expr, std::string& out);
  // The pack rule over expressions; a pack without the name is "Cannot find field {} in pack fields {}".
  static TarnelResult<std::optional<Expression>> simplify_untyped(const Options& name, const Expression& expr);
  // GetItemOpts { path = 1 }
  static TarnelResult<std::optional<std::vector<uint8_t>>> serialize(const Options& name);
  static TarnelResult<ScalarFnRef> deserialize(std::span<const uint8_t> bytes, const TarnelSession& session);
  static void options_hash(const Options& name, Hasher& h);
  static void fmt_options(const Options& name, std::string& out) { out += name.view(); }
  // FieldName("a")
  static void fmt_options_debug(const Options& name, DebugWriter& w);
};

ScalarFnRef get_item_fn(FieldName name);
Expression get_item(FieldName name, Expression child);
// The node over `children` (one).
Expression get_item_expr(FieldName name, std::vector<Expression> children);

// The lazy field access over a struct-typed array, optimized with `session`.
TarnelResult<ArrayRef> get_item_array(ArrayRef input, FieldName name, const TarnelSession* session = nullptr);

}  // namespace tarnel
