/*
 * Gives encodings whose single slot holds the validity their validity before slicing and the name
 * of that slot, stopping the program on any slot that does not exist.
 */
#include "tarnel/array/arrays/slice/row_window.hpp"

#include <fmt/format.h>

#include "tarnel/error/stop.hpp"

namespace tarnel {

Validity window_unsliced_validity(std::span<const ArrayRef> slots, const DType& dtype) {
  if (slots.empty()) tarnel_stop("index out of bounds: the len is 0 but the index is 0");
  return Validity::from_slot(slots[0], dtype.nullability());
}

std::string window_slot_name(size_t slot) {
  if (slot == 0) return "validity";
  tarnel_stop(fmt::format("index out of bounds: the len is 1 but the index is {}", slot));
}

}  // namespace tarnel
