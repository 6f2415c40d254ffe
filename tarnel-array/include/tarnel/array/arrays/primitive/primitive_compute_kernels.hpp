#pragma once
// The primitive encoding's execute-parent kernels for the value functions:
// between with constant bounds, fill-null with a constant fill, and zip.

#include "tarnel/array/optimizer/kernels.hpp"

namespace tarnel {

void register_primitive_compute_kernels(const ArrayKernels& kernels);

}  // namespace tarnel
