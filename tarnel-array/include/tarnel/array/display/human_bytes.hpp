#pragma once
// Byte sizes for people: decimal units (factor 1000), two decimals unless the
// scaled value is whole: 999 B, 1 kB, 1.23 kB, 1.50 kB.

#include <cstdint>
#include <string>

namespace tarnel {

std::string format_byte_size(uint64_t bytes);

}  // namespace tarnel
