#pragma once
// "tarnel.pack": a struct built from the arguments, one field per argument
// under the options' names. A packed row is never null; a nullable pack only
// has a nullable type.

#include <span>
#include <string>
#include <vector>

#include "tarnel/array/dtype/field_names.hpp"
#include "tarnel/array/dtype/nullability.hpp"
#include "tarnel/array/scalar_fn/typed.hpp"

namespace tarnel {

struct PackOptions {
  FieldNames names;
  Nullability nullability = Nullability::NonNullable;

  // Same count, equal texts in order, equal nullability.
  friend bool operator==(const PackOptions& a, const PackOptions& b);
  void hash(Hasher& h) const;
  // names: [a, b], nullability: ?
  void fmt_display(std::string& out) const;
  // PackOptions { names: FieldNames([..]), nullability: .. }
  void fmt_debug(DebugWriter& w) const;

  // The message PackOpts: each name as field 1, then 0x10 0x01 when nullable.
  std::vector<uint8_t> encode() const;
  static TarnelResult<PackOptions> decode(std::span<const uint8_t> bytes);
};

struct PackFn {
  using Options = PackOptions;
  static Id id();
  static Arity arity(const Options& o) { return Arity::exact(o.names.size()); }
  static ChildName child_name(const Options& o, size_t index);
  static TarnelResult<DType> return_dtype(const Options& o, std::span<const DType> args);
  static TarnelResult<ArrayRef> execute(const Options& o, const ExecutionArgs& args, ExecutionCtx& ctx);
  // Over arrays: the struct array of the children, built without executing anything.
  static TarnelResult<std::optional<ReduceNodeRef>> reduce(const Options& o, const ReduceNode& node,
                                                           const ReduceCtx& ctx);
  static bool is_null_sensitive(const Options&) { return true; }
  static bool is_fallible(const Options&) { return false; }
  // pack(a: $.x, b: $.y), with "?" after it when nullable
  static void fmt_sql(const Options& o, const Expression& expr, std::string& out);
  // Always the literal true.
  static TarnelResult<std::optional<Expression>> validity(const Options& o, const Expression& expr);
  static TarnelResult<std::optional<std::vector<uint8_t>>> serialize(const Options& o) {
    return std::optional<std::vector<uint8_t>>(o.encode());
  }
  static TarnelResult<ScalarFnRef> deserialize(std::span<const uint8_t> bytes, const TarnelSession& session);
};

// The literal true that is the validity of a pack (and of a merge).
Expression always_valid();

// pack(names, nullability, children): one child per name.
Expression pack(FieldNames names, Nullability nullability, std::vector<Expression> children);

}  // namespace tarnel
