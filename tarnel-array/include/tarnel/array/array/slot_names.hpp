#pragma once
// Slot names of encodings whose slot list has a fixed length.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace tarnel {

// The name of `slot` in `names`. An index past the list is a broken record
// invariant and stops with the index-out-of-range report (index and list length).
std::string fixed_slot_name(std::span<const std::string_view> names, size_t slot);

}  // namespace tarnel
