#pragma once
// The sequence family's samples for the conformance suite and the program's
// mutation test: rising and falling, constant, nullable, at the edges of
// their types, one row and none.
// What a valid file may hold that our writer never makes comes next: a sequence falling
// from its type's maximum, steps of the widest size, and one that crosses two blocks.

#include <cstdint>
#include <vector>

#include "tarnel/sequence/sequence.hpp"
#include "tarnel/testing/encoding_sample.hpp"

namespace tarnel::sequence {

inline std::vector<conformance::Sample> conformance_samples() {
  return {
      {"i64 falling", [](ExecutionCtx&) { return SequenceArray::try_new_typed<int64_t>(10, -3, Nullability::NonNullable, 20); }},
      {"u8 nullable", [](ExecutionCtx&) { return SequenceArray::try_new_typed<uint8_t>(1, 2, Nullability::Nullable, 40); }},
      {"i32 constant", [](ExecutionCtx&) { return SequenceArray::try_new_typed<int32_t>(-7, 0, Nullability::NonNullable, 9); }},
      {"u64 up to the maximum",
       [](ExecutionCtx&) {
         return SequenceArray::try_new_typed<uint64_t>(UINT64_MAX - 30, 3, Nullability::NonNullable, 11);
       }},
      {"i16 one row", [](ExecutionCtx&) { return SequenceArray::try_new_typed<int16_t>(5, 1, Nullability::Nullable, 1); }},
      {"i8 falling from the maximum", [](ExecutionCtx&) { return SequenceArray::try_new_typed<int8_t>(127, -1, Nullability::NonNullable, 127); }},
      {"i64 from the minimum in the widest steps",
       [](ExecutionCtx&) {
         return SequenceArray::try_new_typed<int64_t>(INT64_MIN, INT64_MAX, Nullability::Nullable, 2);
       }},
      {"i32 falling to zero", [](ExecutionCtx&) { return SequenceArray::try_new_typed<int32_t>(2200, -2, Nullability::NonNullable, 1101); }},
  };
}

}  // namespace tarnel::sequence
