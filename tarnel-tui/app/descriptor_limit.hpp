#pragma once

namespace tarnel::tui {

// Raises the soft limit on open descriptors to the hard one.
void raise_descriptor_limit();

}  // namespace tarnel::tui
