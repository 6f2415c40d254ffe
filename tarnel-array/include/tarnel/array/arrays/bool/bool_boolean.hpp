#pragma once
// And and Or with a boolean array as one operand, as an execute-parent kernel.

#include "tarnel/array/optimizer/kernels.hpp"

namespace tarnel {

void register_bool_boolean_kernels(const ArrayKernels& kernels);

}  // namespace tarnel
