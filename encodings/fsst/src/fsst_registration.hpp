#pragma once
// The execute-parent kernels of `register_fsst`, one routine per file that registers something.

namespace tarnel {
class EncodingTables;
}  // namespace tarnel

namespace tarnel::fsst {

void register_fsst_kernels(const EncodingTables& tables);

}  // namespace tarnel::fsst
