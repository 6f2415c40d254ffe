#pragma once
// The binary function's execute-parent kernels for children that compare
// without first becoming canonical.

namespace tarnel {

class ArrayKernels;

// Offset (VarBin) arrays against a constant.
void register_binary_kernels(const ArrayKernels& kernels);

}  // namespace tarnel
