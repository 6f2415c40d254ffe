#pragma once
// The take kernel of fixed-size list arrays, for a dictionary over one: whole
// lists are selected by turning rows into element positions and taking the
// elements once; a null index gives a null row.

namespace tarnel {

class ArrayKernels;

void register_fixed_size_list_take_kernels(const ArrayKernels& kernels);

}  // namespace tarnel
