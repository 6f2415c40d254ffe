#pragma once
// "tarnel.like": SQL LIKE of UTF-8 strings ("child") against patterns
// ("pattern", one per row, usually a constant), with NOT LIKE and ILIKE
// forms. The result is Bool, null where either argument is null.

#include "tarnel/array/scalar_fn/typed.hpp"

namespace tarnel {

// On the wire the message LikeOpts: negated as field 1, case_insensitive as
// field 2, each a bool written only when true.
struct LikeOptions {
  bool negated = false;
  bool case_insensitive = false;

  friend bool operator==(const LikeOptions&, const LikeOptions&) = default;
  void hash(Hasher& h) const {
    h.write_u8(negated);
    h.write_u8(case_insensitive);
  }
  // "LIKE", "NOT LIKE", "ILIKE", "NOT ILIKE"
  void fmt_display(std::string& out) const;
  void fmt_debug(DebugWriter& w) const {
    w.record("LikeOptions").field("negated", negated).field("case_insensitive", case_insensitive).finish();
  }

  std::vector<uint8_t> encode() const;
  static TarnelResult<LikeOptions> decode(std::span<const uint8_t> bytes);
};

struct LikeFn {
  using Options = LikeOptions;
  static Id id();
  static Arity arity(const Options&) { return Arity::exact(2); }
  static ChildName child_name(const Options&, size_t index);
  // Both Utf8; Bool, nullable when either argument is.
  static TarnelResult<DType> return_dtype(const Options&, std::span<const DType> args);
  static TarnelResult<ArrayRef> execute(const Options& o, const ExecutionArgs& args, ExecutionCtx& ctx);
  static bool is_null_sensitive(const Options&) { return false; }
  static bool is_fallible(const Options&) { return false; }
  // $.name not ilike "P%"
  static void fmt_sql(const Options& o, const Expression& expr, std::string& out);
  // Valid where both the string and the pattern are.
  static TarnelResult<std::optional<Expression>> validity(const Options&, const Expression& expr);
  static TarnelResult<std::optional<std::vector<uint8_t>>> serialize(const Options& o) {
    return std::optional<std::vector<uint8_t>>(o.encode());
  }
  static TarnelResult<ScalarFnRef> deserialize(std::span<const uint8_t> bytes, const TarnelSession& session);
};

// like(child, pattern) with the given flags; a failure to build stops the program.
Expression like_expr(Expression child, Expression pattern, LikeOptions options = {});

}  // namespace tarnel
