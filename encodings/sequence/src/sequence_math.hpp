#pragma once
// Row values computed in the array's integer type. The construction checks
// guarantee that every row below the length is exact; the arithmetic is done
// modulo 2^64 and truncated, so no step is a signed overflow.

#include <cstdint>

#include <tarnel/array/dtype/ptype.hpp>

namespace tarnel::sequence::detail {

template <NativeInt T>
constexpr T wrapping_at(T base, T multiplier, uint64_t index) noexcept {
  return static_cast<T>(static_cast<uint64_t>(base) + static_cast<uint64_t>(multiplier) * index);
}

}  // namespace tarnel::sequence::detail
