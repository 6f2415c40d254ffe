#pragma once
// Equality assertions on counts: a stop whose report shows both numbers.

#include <cstdint>

namespace tarnel::mask_detail {

[[noreturn]] void assert_eq_failed(uint64_t left, uint64_t right);

inline void assert_eq(uint64_t left, uint64_t right) {
  if (left != right) [[unlikely]]
    assert_eq_failed(left, right);
}

}  // namespace tarnel::mask_detail
