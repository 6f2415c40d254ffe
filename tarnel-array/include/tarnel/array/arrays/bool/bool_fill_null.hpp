#pragma once
// Registration of the bool encoding's fill-null kernel (`bool_fill_null`,
// beside the fill-null function) as the kernel of ("tarnel.fill_null", "tarnel.bool").

#include "tarnel/array/optimizer/kernels.hpp"

namespace tarnel {

void register_bool_fill_null_kernels(const ArrayKernels& kernels);

}  // namespace tarnel
