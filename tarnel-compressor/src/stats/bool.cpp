/*
 * Counts null, valid and true rows of a boolean array in one pass over its valid rows. Empty and
 * all-null arrays return early, with the remaining counts left at their defaults.
 */
#include "tarnel/array/arrays/bool/bool.hpp"
#include "tarnel/compressor/stats.hpp"
#include "valid_rows.hpp"

namespace tarnel::compressor {

TarnelResult<BoolStats> BoolStats::generate(const BoolArray& array, ExecutionCtx& ctx) {
  using stats_detail::to_u32;
  const uint64_t len = array.len();
  BoolStats stats;
  if (len == 0) return stats;
  TN_ASSIGN_OR_RETURN(bool all_invalid, array.array().all_invalid(ctx));
  if (all_invalid) {
    TN_ASSIGN_OR_RETURN(stats.null_count, to_u32(len));
    return stats;
  }
  TN_ASSIGN_OR_RETURN(Mask mask, stats_detail::validity_mask(array.array(), ctx));
  const BitBuffer bits = array.bit_buffer();
  uint64_t valid = 0;
  uint64_t trues = 0;
  stats_detail::for_each_valid_row(mask, len, [&](uint64_t row) {
    valid += 1;
    // Only valid rows get here, so bits stored under nulls never count as true.
    trues += bits.value(row) ? 1 : 0;
  });
  // Counts are narrowed through to_u32, whose error ends the call.
  TN_ASSIGN_OR_RETURN(stats.null_count, to_u32(len - valid));
  TN_ASSIGN_OR_RETURN(stats.value_count, to_u32(valid));
  TN_ASSIGN_OR_RETURN(stats.true_count, to_u32(trues));
  return stats;
}

}  // namespace tarnel::compressor
