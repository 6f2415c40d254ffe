#pragma once
// The three builds of the block kernels, each defined in its own translation
// unit (fl_kernels_<build>.cpp) compiled with that build's target flags.

#include "tarnel/fastlanes/fl_kernels.hpp"

namespace tarnel::fastlanes {
namespace portable {
const FlKernels& kernels();
}
namespace avx2 {
const FlKernels& kernels();
}
namespace avx512 {
const FlKernels& kernels();
}
}  // namespace tarnel::fastlanes
