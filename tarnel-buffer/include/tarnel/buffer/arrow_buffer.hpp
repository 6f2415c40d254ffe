#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace tarnel {

// Memory exchanged with the Arrow C Data Interface layer without copying: a
// data address and a byte length, kept alive by `owner`. On import the owner
// releases the foreign array; on export it holds our region.
struct ArrowBuffer {
  const uint8_t* data = nullptr;
  size_t len = 0;
  std::shared_ptr<const void> owner;
};

}  // namespace tarnel
