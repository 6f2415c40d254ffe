/*
 * Carries nullability as a one-byte enum that is built from a bool, merged with | and turned into
 * text.
 */
#pragma once

#include <cstdint>
#include <string_view>

namespace tarnel {

class DebugWriter;

enum class Nullability : uint8_t { NonNullable = 0, Nullable = 1 };

// A scoped enum has no built-in |, so this supplies one: NonNullable | Nullable gives Nullable,
// and only two NonNullable operands stay NonNullable.
inline constexpr Nullability operator|(Nullability a, Nullability b) {
  return (a == Nullability::Nullable || b == Nullability::Nullable) ? Nullability::Nullable
                                                                    : Nullability::NonNullable;
}

inline constexpr Nullability nullability_of(bool nullable) {
  return nullable ? Nullability::Nullable : Nullability::NonNullable;
}

// "?" for Nullable, nothing otherwise; the alternate form names the variant.
inline constexpr std::string_view nullability_display(Nullability n, bool alternate = false) {
  // Both forms return views of string literals, which stay valid for the whole program.
  if (alternate) return n == Nullability::Nullable ? "Nullable" : "NonNullable";
  return n == Nullability::Nullable ? "?" : "";
}

void fmt_debug(DebugWriter& w, Nullability n);

}  // namespace tarnel
