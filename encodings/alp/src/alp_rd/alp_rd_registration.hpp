#pragma once
// The execute-parent kernels and the row-fetch hook of ALP-RD arrays, called
// by `register_alp`.

namespace tarnel {
class EncodingTables;
}

namespace tarnel::alp {

// Slice, filter and take over ALP-RD arrays.
void register_alp_rd_kernels(const EncodingTables& tables);
// Some rows of an ALP-RD node read by parts.
void register_alp_rd_row_fetch(const EncodingTables& tables);

}  // namespace tarnel::alp
