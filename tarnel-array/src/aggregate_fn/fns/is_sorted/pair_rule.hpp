#pragma once
// The pair rule of sortedness with nulls first: a chunk is sorted when every
// adjacent pair (p, then n) passes.
//
//   p      n      non-strict   strict
//   null   null   passes       fails
//   null   value  passes       passes
//   value  null   fails        fails
//   value  value  p <= n       p < n

#include <compare>
#include <cstdint>

#include "tarnel/mask/mask.hpp"

namespace tarnel::aggregate_fn_detail {

// `order(i, j)` orders the values of rows i and j; it is only asked about valid rows.
template <class Order>
bool pair_passes(bool prev_valid, bool next_valid, bool strict, uint64_t prev, uint64_t next, Order& order) {
  if (!prev_valid) return next_valid || !strict;
  if (!next_valid) return false;
  const auto o = order(prev, next);
  return strict ? o < 0 : o <= 0;
}

// Rows [0, n) under the rule; `valid` is an all-true, all-false or explicit mask of n rows.
template <class Order>
bool rows_sorted(uint64_t n, const Mask& valid, bool strict, Order order) {
  if (valid.all_false()) return !strict || n < 2;
  if (valid.all_true()) {
    for (uint64_t i = 1; i < n; ++i) {
      const auto o = order(i - 1, i);
      if (strict ? !(o < 0) : o > 0) return false;
    }
    return true;
  }
  const BitBuffer& bits = valid.values()->bit_buffer();
  bool prev = n > 0 && bits.value(0);
  for (uint64_t i = 1; i < n; ++i) {
    const bool next = bits.value(i);
    if (!pair_passes(prev, next, strict, i - 1, i, order)) return false;
    prev = next;
  }
  return true;
}

}  // namespace tarnel::aggregate_fn_detail
