#pragma once
// "tarnel.select": a struct narrowed to some of its fields, by listing the
// fields to keep (Include, in the list's order) or to drop (Exclude, the
// rest in the struct's order). One child, "child".

#include <span>
#include <string>
#include <vector>

#include "tarnel/array/dtype/field_names.hpp"
#include "tarnel/array/scalar_fn/typed.hpp"

namespace tarnel {

class StructFields;

struct FieldSelection {
  enum class Kind : uint8_t { Include = 0, Exclude = 1 };
  Kind kind = Kind::Include;
  FieldNames names;

  static FieldSelection include(FieldNames names) { return {Kind::Include, std::move(names)}; }
  static FieldSelection exclude(FieldNames names) { return {Kind::Exclude, std::move(names)}; }

  friend bool operator==(const FieldSelection& a, const FieldSelection& b);
  void hash(Hasher& h) const;
  // {a, b} or ~{a, b}
  void fmt_display(std::string& out) const;
  // Include(["a", "b"]) or Exclude([..])
  void fmt_debug(DebugWriter& w) const;

  // The names kept from a struct whose fields are `child_names`: every listed
  // name must be one of them, else "Select fields {selection} must be a subset
  // of child fields {names}". Include hands back its own list.
  TarnelResult<FieldNames> normalize_to_included_fields(const FieldNames& child_names) const;

  // The message SelectOpts: oneof include (1) / exclude (2) of FieldNames { names = 1 }.
  std::vector<uint8_t> encode() const;
  static TarnelResult<FieldSelection> decode(std::span<const uint8_t> bytes);
};

struct SelectFn {
  using Options = FieldSelection;
  static Id id();
  static Arity arity(const Options&) { return Arity::exact(1); }
  static ChildName child_name(const Options&, size_t index);
  static TarnelResult<DType> return_dtype(const Options& o, std::span<const DType> args);
  static TarnelResult<ArrayRef> execute(const Options& o, const ExecutionArgs& args, ExecutionCtx& ctx);
  static bool is_null_sensitive(const Options&) { return true; }
  static bool is_fallible(const Options&) { return false; }
  // child{a, b} or child{~ a, b}
  static void fmt_sql(const Options& o, const Expression& expr, std::string& out);
  // Over the root: a pack of get_item per kept field (when no nullability is lost).
  static TarnelResult<std::optional<Expression>> simplify(const Options& o, const Expression& expr,
                                                          const SimplifyCtx& ctx);
  static TarnelResult<std::optional<std::vector<uint8_t>>> serialize(const Options& o) {
    return std::optional<std::vector<uint8_t>>(o.encode());
  }
  static TarnelResult<ScalarFnRef> deserialize(std::span<const uint8_t> bytes, const TarnelSession& session);
};

Expression select(FieldNames names, Expression child);
Expression select_exclude(FieldNames names, Expression child);

}  // namespace tarnel
