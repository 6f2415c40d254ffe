/*
 * Builds alignments from a byte count or a stored exponent, holding both to the same upper bound.
 * Bad input comes back as an error, while the separate stop panics for callers that have no result
 * to return.
 */
#include "tarnel/buffer/alignment.hpp"

#include <fmt/format.h>

namespace tarnel {

namespace detail {
void stop_alignment_not_power_of_two(uint64_t bytes) {
  tarnel_panic(TarnelError::other(fmt::format("Alignment must be a power of two, got {}", bytes)));
}
}  // namespace detail

TarnelResult<Alignment> Alignment::try_new(uint64_t bytes) {
  // Zero has no set bit, so it is refused here too.
  if (!std::has_single_bit(bytes))
    return TarnelError::invalid_argument(fmt::format("Alignment must be a power of two, got {}", bytes));
  if (bytes > (uint64_t{1} << MAX_INPUT_EXPONENT))
    return TarnelError::invalid_argument(
        fmt::format("Alignment {} exceeds the largest supported alignment {}", bytes, uint64_t{1} << MAX_INPUT_EXPONENT));
  return Alignment(bytes);
}

// Every stored exponent is taken modulo 64 (64 gives 1, 67 gives 8) before
// it is held against the bound.
TarnelResult<Alignment> Alignment::from_exponent(uint8_t stored) {
  // The remainder also keeps the shift below under 64, the width of the shifted value.
  const uint8_t exponent = stored % 64;
  if (exponent > MAX_INPUT_EXPONENT)
    return TarnelError::serialization(
        fmt::format("Alignment exponent {} exceeds the largest supported exponent {}", exponent, MAX_INPUT_EXPONENT));
  return Alignment(uint64_t{1} << exponent);
}

}  // namespace tarnel
