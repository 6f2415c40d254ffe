/*
 * Forwards simplification and validity calls from a function reference to its vtable, passing the
 * reference along so that the implementation can reach its options. It also supplies the display
 * and debug forms, and helpers shared by function implementations: a check on options types, a
 * check on result length and a default SQL form.
 */
#include "tarnel/array/scalar_fn/scalar_fn.hpp"

#include "tarnel/array/expr/expression.hpp"
#include "tarnel/array/scalar_fn/typed.hpp"

namespace tarnel {

TarnelResult<std::optional<Expression>> ScalarFnRef::simplify(const Expression& expr, const SimplifyCtx& ctx) const {
  return vtable().simplify(*this, expr, ctx);
}

TarnelResult<std::optional<Expression>> ScalarFnRef::simplify_untyped(const Expression& expr) const {
  return vtable().simplify_untyped(*this, expr);
}

TarnelResult<std::optional<Expression>> ScalarFnRef::validity(const Expression& expr) const {
  return vtable().validity(*this, expr);
}

void ScalarFnRef::fmt_display(std::string& out) const {
  out += id().as_str();
  out += '(';
  fmt_options(out);
  out += ')';
}

std::string ScalarFnRef::to_string() const {
  std::string out;
  fmt_display(out);
  return out;
}

void ScalarFnRef::fmt_debug(DebugWriter& w) const {
  w.record("ScalarFnRef")
      .field("vtable", id())
      .field_with("options", [&](DebugWriter& ow) { vtable().fmt_options_debug(*this, ow); })
      .finish();
}

namespace scalar_fn_detail {

void options_type_mismatch() { tarnel_panic(TarnelError::assertion_failed("Expression options type mismatch")); }

// A result with the wrong number of rows would misalign everything computed from it, so the
// mismatch stops the program instead of returning an error.
void check_result_len(Id id, uint64_t len, uint64_t row_count) {
  if (len != row_count) [[unlikely]] {
    tarnel_stop(fmt::format("Expression execution {} returned vector of length {}, but expected {}", id.as_str(), len,
                            row_count));
  }
}

void fmt_sql_generic(const ScalarFnRef& self, const Expression& expr, std::string& out) {
  out += self.id().as_str();
  out += '(';
  bool first = true;
  for (const Expression& child : expr.children()) {
    if (!first) out += ", ";
    first = false;
    child.fmt_sql(out);
  }
  // Options are printed to a separate string first, because the ", opts=" label is wanted only if
  // there is text to follow: f(a, b) without, f(a, b, opts=x) with.
  std::string options;
  self.fmt_options(options);
  if (!options.empty()) {
    out += ", opts=";
    out += options;
  }
  out += ')';
}

}  // namespace scalar_fn_detail

}  // namespace tarnel
