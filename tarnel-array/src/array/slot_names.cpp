/*
 * Looks up a slot's name in a fixed list, calling tarnel_stop for a slot past its end.
 */
#include "tarnel/array/array/slot_names.hpp"

#include <fmt/format.h>

#include "tarnel/error/stop.hpp"

namespace tarnel {

std::string fixed_slot_name(std::span<const std::string_view> names, size_t slot) {
  if (slot >= names.size()) [[unlikely]]
    tarnel_stop(fmt::format("index out of bounds: the len is {} but the index is {}", names.size(), slot));
  return std::string(names[slot]);
}

}  // namespace tarnel
