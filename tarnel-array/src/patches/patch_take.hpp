#pragma once
// What the two take methods share: reading a take index's validity, the
// typed views of the take indices, and the assembly of the taken patches
// from pairs of (take position, patch position).

#include <optional>

#include "tarnel/array/arrays/primitive/primitive.hpp"
#include "tarnel/array/patches/patches.hpp"
#include "tarnel/buffer/buffer_mut.hpp"
#include "tarnel/mask/mask.hpp"

namespace tarnel::patches_detail {

inline bool mask_value(const Mask& mask, uint64_t i) {
  if (mask.all_true()) return true;
  if (mask.all_false()) return false;
  return mask.values()->bit_buffer().value(i);
}

// The pairs a take kernel finds, in ascending take position.
struct TakePairs {
  BufferMut<uint64_t> take_positions;
  BufferMut<uint64_t> patch_positions;

  explicit TakePairs(uint64_t capacity)
      : take_positions(BufferMut<uint64_t>::with_capacity(capacity)),
        patch_positions(BufferMut<uint64_t>::with_capacity(capacity)) {}
  void push(uint64_t take_position, uint64_t patch_position) {
    take_positions.push(take_position);
    patch_positions.push(patch_position);
  }
  bool empty() const { return take_positions.len() == 0; }
};

// The take indices executed and read as the unsigned type of their width,
// after checking that every valid one names one of the `array_len` rows.
struct TakeIndices {
  PrimitiveArray values;
  Validity validity;
  Mask valid;  // over the take indices
};
TarnelResult<TakeIndices> prepare_take_indices(const ArrayRef& take_indices, uint64_t array_len, ExecutionCtx& ctx);

// Patches over the `n` take positions: indices are the take positions, each
// value the patch value at its patch position, null where the take index was.
TarnelResult<std::optional<Patches>> assemble_taken(const Patches& patches, uint64_t n, TakePairs pairs,
                                                    const Validity& take_validity,
                                                    std::optional<uint64_t> offset_within_chunk, ExecutionCtx& ctx);

}  // namespace tarnel::patches_detail
