#pragma once
// An array that an expression names more than once (`x IS NULL OR x > 5`,
// the branches of a CASE, a column on both sides of a comparison) is decoded
// once for all its names, which would each execute it again.

#include <cstdint>

#include <tarnel/array/arrays/shared/shared.hpp>
#include <tarnel/array/expr/expression.hpp>

namespace tarnel {

// How many subexpressions of `expression` are `name`.
inline uint64_t uses_of(const Expression& expression, const Expression& name) {
  if (expression == name) return 1;
  uint64_t uses = 0;
  for (const Expression& child : expression.children()) uses += uses_of(child, name);
  return uses;
}

// `array`, decoded at most once when `expression` names it (as `name`) more than once.
inline ArrayRef decoded_once_if_reused(ArrayRef array, const Expression& expression, const Expression& name) {
  if (uses_of(expression, name) < 2) return array;
  return SharedArray::decoded_once(std::move(array));
}

}  // namespace tarnel
