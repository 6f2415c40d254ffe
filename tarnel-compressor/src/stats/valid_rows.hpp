#pragma once
// The valid rows of a canonical array, as the statistics walk them.

#include <cstdint>

#include "tarnel/array/array/array_ref.hpp"
#include "tarnel/array/validity/validity.hpp"
#include "tarnel/error/error.hpp"
#include "tarnel/mask/mask.hpp"

namespace tarnel::compressor::stats_detail {

// Counts that do not fit 32 bits are a "Try from int error".
inline TarnelResult<uint32_t> to_u32(uint64_t value) {
  if (value > UINT32_MAX) return TarnelError::from_try_from_int();
  return static_cast<uint32_t>(value);
}

inline TarnelResult<Mask> validity_mask(const ArrayRef& array, ExecutionCtx& ctx) {
  TN_ASSIGN_OR_RETURN(Validity validity, array.validity());
  return validity.to_logical(array.len(), ctx);
}

// Calls f(row) for every row that `mask` marks valid, in row order.
template <class F>
void for_each_valid_row(const Mask& mask, uint64_t len, F&& f) {
  if (mask.all_true()) {
    for (uint64_t i = 0; i < len; ++i) f(i);
    return;
  }
  if (mask.all_false()) return;
  const BitBuffer& bits = mask.values()->bit_buffer();
  for (uint64_t i = 0; i < len; ++i) {
    if (bits.value(i)) f(i);
  }
}

}  // namespace tarnel::compressor::stats_detail
