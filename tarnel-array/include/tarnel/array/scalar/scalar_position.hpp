#pragma once
// Positions and counts that files hold, read as scalars.

#include <cstdint>
#include <optional>

#include "tarnel/array/scalar/primitive_scalar.hpp"

namespace tarnel {

// An integer value as a position, where `as_usize` would stop: a negative
// one widens with its sign, past every bound, as a take widens its indices,
// so the bounds checks that follow refuse it. None for a null.
inline std::optional<uint64_t> scalar_position(const PrimitiveScalar& value) {
  const std::optional<PValue> v = value.pvalue();
  if (!v) return std::nullopt;
  if (const std::optional<uint64_t> position = v->as_u64()) return position;
  if (const std::optional<int64_t> negative = v->as_i64()) return static_cast<uint64_t>(*negative);
  return UINT64_MAX;  // a float names no position
}

}  // namespace tarnel
