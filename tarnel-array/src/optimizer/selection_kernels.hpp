#pragma once
// Registration entry points of the encodings' take, filter and slice kernels
// (each defined in its encoding's directory), called by the built-in kernel list.

namespace tarnel {

class ArrayKernels;

void register_bool_selection_kernels(const ArrayKernels& kernels);
void register_decimal_selection_kernels(const ArrayKernels& kernels);
void register_extension_selection_kernels(const ArrayKernels& kernels);
void register_primitive_selection_kernels(const ArrayKernels& kernels);

}  // namespace tarnel
