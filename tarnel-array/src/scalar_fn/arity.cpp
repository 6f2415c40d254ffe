/*
 * Formats the number of arguments a function accepts, as "2", "1..3" or "1+".
 */
#include "tarnel/array/scalar_fn/arity.hpp"

namespace tarnel {

void Arity::fmt_display(std::string& out) const {
  // A variadic arity with equal bounds prints like an exact one; only fmt_debug tells them apart.
  if (!variadic_ || max_ == min_) {
    out += std::to_string(min_);
  } else if (max_) {
    out += fmt::format("{}..{}", min_, *max_);
  } else {
    out += fmt::format("{}+", min_);
  }
}

std::string Arity::to_string() const {
  std::string out;
  fmt_display(out);
  return out;
}

void Arity::fmt_debug(DebugWriter& w) const {
  if (!variadic_) {
    w.tuple("Exact").field(min_).finish();
  } else {
    w.record("Variadic").field("min", min_).field("max", max_).finish();
  }
}

}  // namespace tarnel
