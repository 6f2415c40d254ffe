#pragma once
// The execute-parent kernels of ALP-RD arrays, called by `register_alp`.

namespace tarnel {
class EncodingTables;
}

namespace tarnel::alp {

// Slice, filter and take over ALP-RD arrays.
void register_alp_rd_kernels(const EncodingTables& tables);

}  // namespace tarnel::alp
