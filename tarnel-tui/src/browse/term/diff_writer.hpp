#pragma once
// The bytes that turn the screen showing `previous` into `current`: only the
// cells that differ are written, with cursor moves and colour changes only
// where they are needed.

#include <string>

#include "browse/term/cell_buffer.hpp"

namespace tarnel::tui::browse {

// A `previous` of another size repaints every cell.
std::string diff_frames(const CellBuffer& previous, const CellBuffer& current);

// The SGR sequence that selects `style` from a reset state.
std::string style_sequence(const Style& style);

}  // namespace tarnel::tui::browse
