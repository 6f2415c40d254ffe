#pragma once
// Byte counts for people: 0 B, 999 B, 1 kB, 1.50 kB, 1.23 MB.

#include <cstdint>
#include <string>

namespace tarnel::tui::browse {

std::string byte_size_text(uint64_t bytes);

}  // namespace tarnel::tui::browse
