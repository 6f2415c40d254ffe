/*
 * Appends patches to an array's slots as exactly three entries, indices, values and chunk offsets,
 * with null references standing in for absent ones.
 */
#include "tarnel/array/patches/patches.hpp"

namespace tarnel {

void Patches::append_to_slots(const std::optional<Patches>& patches, ArraySlots& slots) {
  if (!patches) {
    for (int i = 0; i < 3; ++i) slots.push_back(ArrayRef());
    return;
  }
  slots.push_back(patches->indices());
  slots.push_back(patches->values());
  slots.push_back(patches->chunk_offsets().value_or(ArrayRef()));
}

}  // namespace tarnel
