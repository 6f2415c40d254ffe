#pragma once

namespace tarnel::tui {

// Gives each of descriptors 0, 1 and 2 that the program started without a
// stand-in that fails every use as the closed descriptor would.
void hold_closed_standard_descriptors();

}  // namespace tarnel::tui
