#pragma once
// The registration pieces of each kernel source, called by `register_alp`.

namespace tarnel {
class EncodingTables;
}

namespace tarnel::alp {

// Compare, filter, mask, slice and take over ALP arrays, and the NaN count.
void register_alp_kernels(const EncodingTables& tables);
// Some rows of an ALP node read by parts.
void register_alp_row_fetch(const EncodingTables& tables);

}  // namespace tarnel::alp
