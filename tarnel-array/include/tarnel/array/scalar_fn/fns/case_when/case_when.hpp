#pragma once
// "tarnel.case_when": a searched CASE. Children WHEN 0, THEN 0, ..., WHEN
// n-1, THEN n-1, then an optional ELSE. Each row takes the THEN of the first
// WHEN that is true and valid for it, else the ELSE (or null without one).

#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "tarnel/array/scalar_fn/typed.hpp"

namespace tarnel {

struct CaseWhenOptions {
  uint32_t num_when_then_pairs = 0;
  bool has_else = false;

  friend bool operator==(const CaseWhenOptions&, const CaseWhenOptions&) = default;
  void hash(Hasher& h) const {
    h.write_u32(num_when_then_pairs);
    h.write_u8(has_else ? 1 : 0);
  }
  // case_when(pairs=2, else=true)
  void fmt_display(std::string& out) const;
  void fmt_debug(DebugWriter& w) const;
};

struct CaseWhenFn {
  using Options = CaseWhenOptions;
  static Id id();
  static Arity arity(const Options& o) { return Arity::exact(2 * uint64_t{o.num_when_then_pairs} + (o.has_else ? 1 : 0)); }
  // when_{k}, then_{k}, else
  static ChildName child_name(const Options& o, size_t index);
  // The common type of the THENs and the ELSE, nullable when any is or when there is no ELSE.
  static TarnelResult<DType> return_dtype(const Options& o, std::span<const DType> args);
  static TarnelResult<ArrayRef> execute(const Options& o, const ExecutionArgs& args, ExecutionCtx& ctx);
  static bool is_null_sensitive(const Options&) { return true; }
  static bool is_fallible(const Options&) { return false; }
  // CASE WHEN c THEN v ELSE d END
  static void fmt_sql(const Options& o, const Expression& expr, std::string& out);
  // The last pairs whose THEN is the ELSE go (with all of them, the CASE
  // is its ELSE). CASE WHEN is_null(x) THEN y ELSE x END (and its
  // is_not_null mirror) is x where y is a null literal, and fill_null(x, y)
  // where y is another literal of x's type and that type has a fill-null
  // kernel.
  static TarnelResult<std::optional<Expression>> simplify(const Options& o, const Expression& expr,
                                                          const SimplifyCtx& ctx);
  // The CASE of the same conditions over the validities of the THENs and
  // of the ELSE (false without one): whether a row is null is decided
  // without computing any value.
  static TarnelResult<std::optional<Expression>> validity(const Options& o, const Expression& expr);
  // Expressions holding a CASE WHEN cannot be written out: "cannot serialize".
  static TarnelResult<std::optional<std::vector<uint8_t>>> serialize(const Options& o);
};

// CASE over the (WHEN, THEN) pairs with an optional ELSE.
Expression nested_case_when(std::vector<std::pair<Expression, Expression>> pairs,
                            std::optional<Expression> else_value);

}  // namespace tarnel
