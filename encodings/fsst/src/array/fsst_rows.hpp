#pragma once
// The codes offsets and decoded lengths of an array, read and checked once
// before anything walks them: offsets that never fall and stay within the
// codes bytes, lengths that are not negative and whose sum does not overflow.
// Data from a file that breaks these is an error here, never a read out of range.

#include <cstdint>
#include <type_traits>

#include <tarnel/array/arrays/primitive/primitive.hpp>

#include "tarnel/fsst/fsst.hpp"

namespace tarnel::fsst {

template <class T>
constexpr bool is_negative(T value) {
  if constexpr (std::is_signed_v<T>) {
    return value < 0;
  } else {
    return false;
  }
}

// Offsets as u64 positions, widening any integer type.
template <class O>
inline uint64_t widen(O value) {
  return static_cast<uint64_t>(value);
}

struct CheckedOffsets {
  PrimitiveArray offsets;  // len + 1 entries (or none for an empty array)
  const ByteBuffer* codes;
};

// Every offset checked against its predecessor and the codes bytes.
TarnelResult<CheckedOffsets> checked_offsets(const FSSTArray& array, ExecutionCtx& ctx);

struct CheckedLengths {
  PrimitiveArray lengths;
  uint64_t total;
};

// Every length at least 0 and at most the largest value; the sum checked.
TarnelResult<CheckedLengths> checked_lengths(const FSSTArray& array, ExecutionCtx& ctx);

}  // namespace tarnel::fsst
