/*
 * Formats both numbers of a failed equality check and stops the program.
 */
#include "lib/assert_eq.hpp"

#include <fmt/format.h>

#include <tarnel/error/error.hpp>

namespace tarnel::mask_detail {

void assert_eq_failed(uint64_t left, uint64_t right) {
  tarnel_stop(fmt::format("assertion `left == right` failed\n  left: {}\n right: {}", left, right));
}

}  // namespace tarnel::mask_detail
