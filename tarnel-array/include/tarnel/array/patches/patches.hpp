#pragma once
// `Patches`: an exception list over an array of `array_len` rows: sorted
// unsigned indices (index i replaces row i - offset) and one value per index.
// Only the validated constructor lives here so far; search, slice, filter,
// take and the serialized form come with their own operations.

#include <cstdint>
#include <optional>

#include "tarnel/array/array/array_ref.hpp"

namespace tarnel {

class Patches {
 public:
  // Checks, in order: equal lengths, non-nullable unsigned indices, no more
  // indices than rows, at least one index and, for plain integer indices in
  // host memory, a last index that lands inside the array. Sortedness is not
  // checked; applying the patches checks every index.
  static TarnelResult<Patches> try_new(uint64_t array_len, uint64_t offset, ArrayRef indices, ArrayRef values,
                                       std::optional<ArrayRef> chunk_offsets = std::nullopt);

  uint64_t array_len() const { return array_len_; }
  uint64_t offset() const { return offset_; }
  const ArrayRef& indices() const { return indices_; }
  const ArrayRef& values() const { return values_; }
  const std::optional<ArrayRef>& chunk_offsets() const { return chunk_offsets_; }
  std::optional<uint64_t> offset_within_chunk() const { return offset_within_chunk_; }
  uint64_t num_patches() const { return indices_.len(); }
  const DType& dtype() const { return values_.dtype(); }

  // The three slots an encoding with optional patches keeps them in, appended
  // in order: indices, values, chunk offsets (patch_slots.cpp). Absent
  // patches, or absent chunk offsets, leave their slots empty.
  static void append_to_slots(const std::optional<Patches>& patches, ArraySlots& slots);

 private:
  Patches() = default;
  uint64_t array_len_ = 0;
  uint64_t offset_ = 0;
  ArrayRef indices_;
  ArrayRef values_;
  std::optional<ArrayRef> chunk_offsets_;
  std::optional<uint64_t> offset_within_chunk_;
};

}  // namespace tarnel
